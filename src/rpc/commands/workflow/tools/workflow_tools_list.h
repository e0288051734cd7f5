#pragma once
// workflow.tools.list: the tool summaries of the request's folders, sorted by name; never paged.

#include "rpc/commands/command.h"

namespace rpc::commands::workflow::tools {

class WorkflowToolsListCommand final : public Command {
 public:
  std::string_view method() const override { return "workflow.tools.list"; }
  // {"tools": [...]}.
  infra::Result<nlohmann::json> execute(const nlohmann::json& params,
                                        const infra::AppContext& context,
                                        const CallContext& call) const override;
};

}  // namespace rpc::commands::workflow::tools

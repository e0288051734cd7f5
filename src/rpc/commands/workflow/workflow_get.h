#pragma once
// workflow.get: one workflow definition by id from the request's folders, or null.

#include "rpc/commands/command.h"

namespace rpc::commands::workflow {

class WorkflowGetCommand final : public Command {
 public:
  std::string_view method() const override { return "workflow.get"; }
  infra::Result<nlohmann::json> execute(const nlohmann::json& params,
                                        const infra::AppContext& context,
                                        const CallContext& call) const override;
};

}  // namespace rpc::commands::workflow

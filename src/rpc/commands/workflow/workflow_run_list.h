#pragma once
// workflow.run.list: stored runs, most recently updated first, optionally of one workflow; with a
// runs folder each run tells whether its checkpoint exists now.

#include "rpc/commands/command.h"

namespace rpc::commands::workflow {

class WorkflowRunListCommand final : public Command {
 public:
  std::string_view method() const override { return "workflow.run.list"; }
  infra::Result<nlohmann::json> execute(const nlohmann::json& params,
                                        const infra::AppContext& context,
                                        const CallContext& call) const override;
};

}  // namespace rpc::commands::workflow

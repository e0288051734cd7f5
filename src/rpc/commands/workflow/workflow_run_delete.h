#pragma once
// workflow.run.delete: removes the stored run with its audit rows and, given the runs folder, the
// run folder, never following links.

#include "rpc/commands/command.h"

namespace rpc::commands::workflow {

class WorkflowRunDeleteCommand final : public Command {
 public:
  std::string_view method() const override { return "workflow.run.delete"; }
  infra::Result<nlohmann::json> execute(const nlohmann::json& params,
                                        const infra::AppContext& context,
                                        const CallContext& call) const override;
};

}  // namespace rpc::commands::workflow

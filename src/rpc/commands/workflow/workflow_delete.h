#pragma once
// workflow.delete: removes a workflow file from the request's workflows folder alone.

#include "rpc/commands/command.h"

namespace rpc::commands::workflow {

class WorkflowDeleteCommand final : public Command {
 public:
  std::string_view method() const override { return "workflow.delete"; }
  // {"deleted": true} when a file was removed, false when the folder held none.
  infra::Result<nlohmann::json> execute(const nlohmann::json& params,
                                        const infra::AppContext& context,
                                        const CallContext& call) const override;
};

}  // namespace rpc::commands::workflow

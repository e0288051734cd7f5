#pragma once
// workflow.run.get: the stored run with the given id (no id rule: it is only a key), or null.

#include "rpc/commands/command.h"

namespace rpc::commands::workflow {

class WorkflowRunGetCommand final : public Command {
 public:
  std::string_view method() const override { return "workflow.run.get"; }
  infra::Result<nlohmann::json> execute(const nlohmann::json& params,
                                        const infra::AppContext& context,
                                        const CallContext& call) const override;
};

}  // namespace rpc::commands::workflow

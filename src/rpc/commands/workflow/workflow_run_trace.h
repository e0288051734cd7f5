#pragma once
// workflow.run.trace: a run folder read back as one value (manifest, action log, output previews).

#include "rpc/commands/command.h"

namespace rpc::commands::workflow {

class WorkflowRunTraceCommand final : public Command {
 public:
  std::string_view method() const override { return "workflow.run.trace"; }
  infra::Result<nlohmann::json> execute(const nlohmann::json& params,
                                        const infra::AppContext& context,
                                        const CallContext& call) const override;
};

}  // namespace rpc::commands::workflow

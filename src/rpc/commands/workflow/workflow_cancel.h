#pragma once
// workflow.cancel: asks every workflow run in progress to stop before its next step.

#include "rpc/commands/command.h"

namespace rpc::commands::workflow {

class WorkflowCancelCommand final : public Command {
 public:
  std::string_view method() const override { return "workflow.cancel"; }
  // Ignores `params`; sets the process-wide cancel flag and answers {"cancelled": true}.
  infra::Result<nlohmann::json> execute(const nlohmann::json& params,
                                        const feature::AppContext& context,
                                        const CallContext& call) const override;
  bool never_blocks() const override { return true; }
};

}  // namespace rpc::commands::workflow

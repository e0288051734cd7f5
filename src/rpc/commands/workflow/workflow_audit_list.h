#pragma once
// workflow.audit.list: what a run sent to cloud models, by step.

#include "rpc/commands/command.h"

namespace rpc::commands::workflow {

class WorkflowAuditListCommand final : public Command {
 public:
  std::string_view method() const override { return "workflow.audit.list"; }
  infra::Result<nlohmann::json> execute(const nlohmann::json& params,
                                        const infra::AppContext& context,
                                        const CallContext& call) const override;
};

}  // namespace rpc::commands::workflow

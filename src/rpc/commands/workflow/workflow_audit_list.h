/*
 * Declares a command that takes one run id and answers plain JSON. ParamsCommand is given no
 * result type here, so run encodes the answer itself.
 */
#pragma once
// workflow.audit.list: what a run sent to cloud models, by step.

#include <string>

#include "infra/codec/record.h"
#include "rpc/commands/params_command.h"

namespace rpc::commands::workflow {

// The id has no default in the record: a request without runId does not decode.
struct WorkflowAuditListParams {
  std::string run_id;
  static const infra::codec::Record<WorkflowAuditListParams>& record();
};

class WorkflowAuditListCommand final : public ParamsCommand<WorkflowAuditListParams> {
 public:
  std::string_view method() const override { return "workflow.audit.list"; }

 protected:
  infra::Result<nlohmann::json> run(WorkflowAuditListParams params,
                                    const feature::AppContext& context,
                                    const CallContext& call) const override;
};

}  // namespace rpc::commands::workflow

/*
 * Pairs a request holding a run id with an answer that wraps a list of audit records in a single
 * "records" member.
 */
#pragma once
// workflow.audit.list: what a run sent to cloud models, by step.

#include <string>
#include <vector>

#include "feature/workflow/audit/outbound_audit.h"
#include "infra/codec/record_fwd.h"
#include "rpc/commands/params_command.h"
#include "rpc/commands/results.h"

namespace rpc::commands::workflow {

// The member is run_id in C++ but "runId" in JSON; the record in the source file holds that
// mapping.
struct WorkflowAuditListParams {
  std::string run_id;
  static const infra::codec::Record<WorkflowAuditListParams>& record();
};

using AuditRecords = OneMember<"records", std::vector<feature::workflow::audit::OutboundAuditRecord>>;

class WorkflowAuditListCommand final : public ParamsCommand<WorkflowAuditListParams, AuditRecords> {
 public:
  std::string_view method() const override { return "workflow.audit.list"; }

 protected:
  // Receives params that are already decoded and returns typed records, so no JSON is handled at
  // this level.
  infra::Result<AuditRecords> run(WorkflowAuditListParams params,
                                  const feature::AppContext& context,
                                  const CallContext& call) const override;
};

}  // namespace rpc::commands::workflow

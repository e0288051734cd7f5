/*
 * Looks up the outbound audit records of one run in the database and answers them under "records".
 * The request carries only the run's id, read from the key "runId".
 */
#include "rpc/commands/workflow/audit_list.h"

#include "feature/app_context.h"
#include "feature/workflow/audit/audit_store.h"
#include "infra/codec/record.h"
#include "rpc/commands/results.h"

namespace rpc::commands::workflow {

namespace codec = infra::codec;

const codec::Record<WorkflowAuditListParams>& WorkflowAuditListParams::record() {
  static const codec::Record<WorkflowAuditListParams> r{
      "WorkflowAuditListParams", {codec::required("runId", &WorkflowAuditListParams::run_id)}};
  return r;
}

infra::Result<AuditRecords> WorkflowAuditListCommand::run(WorkflowAuditListParams p,
                                                          const feature::AppContext& context,
                                                          const CallContext&) const {
  // A failed lookup returns its error here, so it cannot be mistaken for a run with an empty list.
  CORVANE_ASSIGN_OR_RETURN(auto records,
                           feature::workflow::audit::list_outbound_audit(context.database(), p.run_id));
  // Moved, so the whole list is not copied into the answer.
  return one_member<"records">(std::move(records));
}

}  // namespace rpc::commands::workflow

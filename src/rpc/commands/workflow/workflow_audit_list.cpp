/*
 * Reads the outbound audit records of one run from the database and answers them as JSON under
 * "records". The required runId selects the run, and the local AuditList gives the vector a record
 * that encode_json can write.
 */
#include "rpc/commands/workflow/workflow_audit_list.h"

#include "feature/app_context.h"
#include "feature/workflow/audit_store.h"
#include "infra/codec/record.h"

namespace rpc::commands::workflow {

namespace codec = infra::codec;

namespace {

// Used for the answer alone: it is filled in run and encoded there, never decoded from a request.
struct AuditList {
  std::vector<feature::workflow::OutboundAuditRecord> records;

  static const codec::Record<AuditList>& record() {
    static const codec::Record<AuditList> r{"AuditList",
                                            {codec::required("records", &AuditList::records)}};
    return r;
  }
};

}  // namespace

const codec::Record<WorkflowAuditListParams>& WorkflowAuditListParams::record() {
  static const codec::Record<WorkflowAuditListParams> r{
      "WorkflowAuditListParams", {codec::required("runId", &WorkflowAuditListParams::run_id)}};
  return r;
}

infra::Result<nlohmann::json> WorkflowAuditListCommand::run(WorkflowAuditListParams p,
                                                            const feature::AppContext& context,
                                                            const CallContext&) const {
  AuditList list;
  // The database pointer must be set, as it is dereferenced here. An error from the query returns
  // before anything is encoded.
  CORVANE_ASSIGN_OR_RETURN(list.records, feature::workflow::list_outbound_audit(*context.database, p.run_id));
  return codec::encode_json(list);
}

}  // namespace rpc::commands::workflow

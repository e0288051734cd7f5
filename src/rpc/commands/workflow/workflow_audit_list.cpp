#include "rpc/commands/workflow/workflow_audit_list.h"

#include "infra/codec/record.h"
#include "feature/app_context.h"
#include "infra/storage/provider.h"

namespace rpc::commands::workflow {

namespace codec = infra::codec;

namespace {

struct AuditList {
  std::vector<infra::storage::OutboundAuditRecord> records;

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
                                                            const infra::AppContext& context,
                                                            const CallContext&) const {
  AuditList list;
  CORVANE_ASSIGN_OR_RETURN(list.records, context.storage->list_outbound_audit(p.run_id));
  return codec::encode_json(list);
}

}  // namespace rpc::commands::workflow

/*
 * Ties each field of an audit row to its JSON member name in a single table, so that reading and
 * writing a row go by the same names.
 */
#include "feature/workflow/audit/outbound_audit.h"

#include "infra/codec/record.h"

namespace feature::workflow::audit {

namespace codec = infra::codec;

const codec::Record<OutboundAuditRecord>& OutboundAuditRecord::record() {
  using A = OutboundAuditRecord;
  // Built on the first call and kept until the process ends; the language makes that first build
  // thread-safe, and later calls return the same object.
  static const codec::Record<A> r{"OutboundAuditRecord", {
      codec::required("id", &A::id),
      codec::required("runId", &A::run_id),
      codec::required("stepIndex", &A::step_index),
      codec::required("nodeId", &A::node_id),
      codec::required("agentId", &A::agent_id),
      codec::required("model", &A::model),
      codec::required("useCloud", &A::use_cloud),
      codec::required("maskedPayload", &A::masked_payload),
      codec::required("replacementMap", &A::replacement_map),
      codec::required("createdAt", &A::created_at),
  }};
  return r;
}

}  // namespace feature::workflow::audit

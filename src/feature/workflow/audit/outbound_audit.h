#pragma once
// One row of the outbound audit: what an agent step sent to a cloud model, masked, and the map
// of the identifiers it replaced.

#include <cstdint>
#include <string>

#include "infra/codec/record_fwd.h"

namespace feature::workflow::audit {

// JSON members: "id", "runId", "stepIndex", "nodeId", "agentId", "model", "useCloud",
// "maskedPayload", "replacementMap", "createdAt"; all always written.
struct OutboundAuditRecord {
  std::string id{};  // given by the store, as is created_at
  std::string run_id;
  std::int64_t step_index = 0;
  std::string node_id;
  std::string agent_id;
  std::string model;
  bool use_cloud = false;
  std::string masked_payload;
  std::string replacement_map;  // passed through as stored, not parsed
  std::string created_at{};

  bool operator==(const OutboundAuditRecord&) const = default;
  static const infra::codec::Record<OutboundAuditRecord>& record();
};

}  // namespace feature::workflow::audit

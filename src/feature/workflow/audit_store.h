#pragma once
// Table routines of the outbound audit, on one open connection.

#include <cstdint>
#include <string_view>
#include <vector>

#include "infra/result.h"
#include "feature/workflow/outbound_audit.h"
#include "infra/storage/sqlite/connection.h"

namespace infra::storage::sqlite {

// Adds a row with a fresh random id and the current time; never replaces one.
Status insert_outbound_audit(Connection& conn, std::string_view run_id, std::int64_t step_index,
                             std::string_view node_id, std::string_view agent_id,
                             std::string_view model, bool use_cloud,
                             std::string_view masked_payload, std::string_view replacement_map);
// The run's rows by ascending step index.
Result<std::vector<OutboundAuditRecord>> list_outbound_audit(Connection& conn,
                                                             std::string_view run_id);
// Deletes the run's rows; the number deleted.
Result<std::int64_t> delete_outbound_audit(Connection& conn, std::string_view run_id);

}  // namespace infra::storage::sqlite

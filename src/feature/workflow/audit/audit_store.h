#pragma once
// The outbound audit's table and the SQL on it, over the shared database connections.

#include <cstdint>
#include <string_view>
#include <vector>

#include "feature/workflow/audit/outbound_audit.h"
#include "infra/result.h"

namespace infra::storage::sqlite {
class Connection;
class Database;
}  // namespace infra::storage::sqlite

namespace feature::workflow::audit {

// Creates the outbound_audit table and its index, each only when absent.
infra::Status create_audit_table(infra::storage::sqlite::Connection& conn);

// Adds `row` under a fresh random id and the current time, which take the place of its own
// `id` and `created_at`; never replaces a row.
infra::Status insert_outbound_audit(infra::storage::sqlite::Database& db, OutboundAuditRecord row);
// The run's rows by ascending step index.
infra::Result<std::vector<OutboundAuditRecord>> list_outbound_audit(
    infra::storage::sqlite::Database& db, std::string_view run_id);
// Deletes the run's rows on `conn`, inside the caller's transaction; the number deleted.
infra::Result<std::int64_t> delete_outbound_audit(infra::storage::sqlite::Connection& conn,
                                                  std::string_view run_id);

}  // namespace feature::workflow::audit

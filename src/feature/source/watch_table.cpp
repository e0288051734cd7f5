/*
 * Runs one idempotent SQL batch on the caller's connection: on a database that already has the
 * table it changes nothing, whatever columns that table has.
 */
#include "feature/source/watch_table.h"

#include <string_view>

namespace feature::source {

namespace {

constexpr std::string_view kCreateTable = R"sql(
CREATE TABLE IF NOT EXISTS source_watches (
    id TEXT PRIMARY KEY,
    path TEXT NOT NULL,
    patterns TEXT NOT NULL,
    created_at TEXT NOT NULL
);
)sql";

}  // namespace

infra::Status create_watch_table(infra::storage::sqlite::Connection& conn) {
  return conn.exec_batch(kCreateTable);
}

}  // namespace feature::source

#pragma once
// The source_watches table: created at every start and kept for databases that have rows in
// it; nothing reads or writes it (source watches live in memory).

#include "infra/result.h"
#include "infra/storage/sqlite/connection.h"

namespace feature::source {

// Creates the source_watches table when absent.
infra::Status create_watch_table(infra::storage::sqlite::Connection& conn);

}  // namespace feature::source

#pragma once
// The database every feature area keeps its tables in, and its schema, created at every start.
// Each area creates its own tables; this unit only knows their order. Each statement creates
// its table or index only when absent, so a database that has them keeps its rows and its own
// columns.

#include <memory>
#include <string>

#include "infra/result.h"
#include "infra/storage/sqlite/database.h"

namespace feature {

// Creates every area's tables on `connection`, in the order a database has always had them
// (sqlite_master lists them so). No transaction wraps them: the statements before a failure
// stay in effect.
infra::Status create_tables(infra::storage::sqlite::Connection& connection);

// Opens the database file `path` and creates the tables.
infra::Result<std::shared_ptr<infra::storage::sqlite::Database>> open_database(
    const std::string& path, infra::storage::sqlite::DatabaseOptions options = {});

}  // namespace feature

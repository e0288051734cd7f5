#pragma once
// The database schema, created at every start. Each statement creates its table or index only
// when absent, so a database that has them keeps its rows and its own columns.

#include <string_view>

#include "infra/result.h"
#include "infra/storage/sqlite/connection.h"

namespace infra::storage::sqlite {

// The storage engine's own tables and indexes, in order of creation.
extern const std::string_view kSchemaSql;

// Runs the schema batch, then the code-graph tables' batch, on `connection`. No transaction
// wraps them: the statements before a failure stay in effect.
Status init(Connection& connection);

}  // namespace infra::storage::sqlite

#pragma once
// The schema documents' table and the SQL on it, over the shared database connections.

#include <optional>
#include <string_view>
#include <vector>

#include "feature/schema/schema.h"
#include "infra/result.h"

namespace infra::storage::sqlite {
class Connection;
class Database;
}  // namespace infra::storage::sqlite

namespace feature::schema {

// Creates the schemas table and its index, each only when absent.
infra::Status create_tables(infra::storage::sqlite::Connection& conn);

// Inserts the record or replaces the one with its id, creation time included. `data` is stored
// as compact JSON, the times as RFC 3339 UTC with "+00:00".
infra::Status put_schema(infra::storage::sqlite::Database& db, const SchemaRecord& record);
// schema.create: a new record of the input under a fresh v4 UUID, created and updated now,
// stored and returned.
infra::Result<SchemaRecord> create_schema(infra::storage::sqlite::Database& db, CreateSchemaInput input);
infra::Result<std::optional<SchemaRecord>> get_schema(infra::storage::sqlite::Database& db,
                                                      std::string_view id);
// All records, or those whose kind equals `kind` exactly; most recently updated first. One
// row that does not decode fails the whole list.
infra::Result<std::vector<SchemaRecord>> list_schemas(infra::storage::sqlite::Database& db,
                                                      std::optional<std::string_view> kind);
// True when a row was deleted.
infra::Result<bool> delete_schema(infra::storage::sqlite::Database& db, std::string_view id);

}  // namespace feature::schema

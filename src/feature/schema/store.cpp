/*
 * Keeps schema documents in one SQLite table, with the JSON and the times stored as text. The
 * functions that take a Database choose a writer or reader connection and hand the work to the
 * overload of the same name that takes a Connection. Reading has two steps: the columns are copied
 * out as text, then decoded into a record. create_tables must have run on the database before the
 * other calls can work.
 */
#include "feature/schema/store.h"

#include <array>

#include "infra/codec/json_reader.h"
#include "infra/codec/json_writer.h"
#include "infra/codec/time.h"
#include "infra/codec/uuid.h"
#include "infra/storage/sqlite/database.h"

namespace feature::schema {

namespace codec = infra::codec;
using infra::AppError;
using infra::Result;
using infra::Status;
using infra::ok_status;
using infra::storage::sqlite::Connection;
using infra::storage::sqlite::Database;
using infra::storage::sqlite::Statement;

namespace {

// The SELECT statements here share one column order, which RawSchemaRow relies on by position; a
// change must be made in each of them and there.
constexpr std::string_view kSelectSchema =
    "SELECT id, kind, name, data, created_at, updated_at FROM schemas WHERE id = ?1";
// The sort compares the stored text, not decoded times, so newest first depends on put_schema
// writing updated_at in one uniform format.
constexpr std::string_view kSelectAllSchemas =
    "SELECT id, kind, name, data, created_at, updated_at FROM schemas ORDER BY updated_at DESC";
constexpr std::string_view kSelectSchemasOfKind =
    "SELECT id, kind, name, data, created_at, updated_at FROM schemas WHERE kind = ?1 "
    "ORDER BY updated_at DESC";
// For an id already stored, the old row is removed and the new one takes its place whole,
// created_at included. A caller that updates a document must therefore pass its first created_at
// along.
constexpr std::string_view kPutSchema =
    "INSERT OR REPLACE INTO schemas (id, kind, name, data, created_at, updated_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
constexpr std::string_view kDeleteSchema = "DELETE FROM schemas WHERE id = ?1";

// One schemas row as read, before its JSON and times are decoded.
struct RawSchemaRow {
  std::array<std::string, 6> columns;  // id, kind, name, data, created_at, updated_at

  static Result<RawSchemaRow> read(const Statement& stmt) {
    RawSchemaRow row;
    // Result columns count from 0, while the bound parameters ?1 and on count from 1.
    for (int i = 0; i < 6; ++i) {
      CORVANE_ASSIGN_OR_RETURN(row.columns[i], stmt.text(i));
    }
    return row;
  }

  // Moves the strings out of the row, so it can be called only on a row that is given up.
  Result<SchemaRecord> into_record() && {
    auto data = codec::parse_json(columns[3]);
    // The text came from the table, not from the caller, so a parse failure is reported as a
    // storage error. The same goes for the times below.
    if (!data.ok()) return AppError::storage(data.error().message());
    auto created = codec::parse_rfc3339(columns[4]);
    if (!created.ok()) return AppError::storage(created.error().message());
    auto updated = codec::parse_rfc3339(columns[5]);
    if (!updated.ok()) return AppError::storage(updated.error().message());
    return SchemaRecord{std::move(columns[0]), std::move(columns[1]), std::move(columns[2]),
                        std::move(data).value(), *created, *updated};
  }
};

Result<std::vector<SchemaRecord>> read_schemas(Statement& stmt) {
  // The rows are all fetched before the first is decoded.
  CORVANE_ASSIGN_OR_RETURN(std::vector<RawSchemaRow> rows,
                           stmt.collect<RawSchemaRow>(RawSchemaRow::read));
  std::vector<SchemaRecord> records;
  records.reserve(rows.size());
  for (auto& row : rows) {
    // One row that cannot be decoded fails the whole list instead of being skipped.
    CORVANE_ASSIGN_OR_RETURN(SchemaRecord record, std::move(row).into_record());
    records.push_back(std::move(record));
  }
  return records;
}

Result<std::optional<SchemaRecord>> get_schema(Connection& conn, std::string_view id) {
  CORVANE_ASSIGN_OR_RETURN(Statement stmt, conn.prepare(kSelectSchema));
  CORVANE_RETURN_IF_ERROR(stmt.bind(1, id));
  CORVANE_ASSIGN_OR_RETURN(bool found, stmt.step());
  // An unknown id is not an error: the result is ok and holds an empty optional.
  if (!found) return std::optional<SchemaRecord>();
  CORVANE_ASSIGN_OR_RETURN(RawSchemaRow row, RawSchemaRow::read(stmt));
  CORVANE_ASSIGN_OR_RETURN(SchemaRecord record, std::move(row).into_record());
  return std::optional<SchemaRecord>(std::move(record));
}

Status put_schema(Connection& conn, const SchemaRecord& record) {
  // A null document is stored as the JSON text null, not as an SQL NULL, which the data column
  // would refuse.
  CORVANE_RETURN_IF_ERROR(conn.execute(kPutSchema, record.id, record.kind, record.name,
                                       codec::to_compact(record.data),
                                       codec::format_rfc3339(record.created_at),
                                       codec::format_rfc3339(record.updated_at)));
  return ok_status();
}

Result<std::vector<SchemaRecord>> list_schemas(Connection& conn,
                                               std::optional<std::string_view> kind) {
  CORVANE_ASSIGN_OR_RETURN(Statement stmt,
                           conn.prepare(kind ? kSelectSchemasOfKind : kSelectAllSchemas));
  // Only the statement chosen for a kind has a parameter, so binding without one would have no
  // place to go.
  if (kind) CORVANE_RETURN_IF_ERROR(stmt.bind(1, *kind));
  return read_schemas(stmt);
}

Result<bool> delete_schema(Connection& conn, std::string_view id) {
  CORVANE_ASSIGN_OR_RETURN(std::int64_t changed, conn.execute(kDeleteSchema, id));
  // The id is the primary key, so the count is 1 or 0; false means that there was nothing to
  // delete.
  return changed > 0;
}

}  // namespace

// The table of the schema documents, as created at every start.
constexpr std::string_view kCreateTables = R"sql(
CREATE TABLE IF NOT EXISTS schemas (
    id TEXT PRIMARY KEY,
    kind TEXT NOT NULL,
    name TEXT NOT NULL,
    data TEXT NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_schemas_kind ON schemas(kind);
)sql";

// Can run again on an existing database, but a table already there is left as it stands: a column
// added to the text above would not reach it.
Status create_tables(Connection& conn) { return conn.exec_batch(kCreateTables); }

Status put_schema(Database& db, const SchemaRecord& record) {
  return db.with_writer([&](Connection& conn) { return put_schema(conn, record); });
}

Result<SchemaRecord> create_schema(Database& db, CreateSchemaInput input) {
  // The clock is read once, so a new document has equal created_at and updated_at.
  const auto now = infra::codec::now();
  SchemaRecord record{infra::codec::new_uuid_v4(), std::move(input.kind), std::move(input.name),
                      std::move(input.data), now, now};
  // The record is returned only after it was stored, and it is the one in memory, not read back
  // from the table.
  CORVANE_RETURN_IF_ERROR(put_schema(db, record));
  return record;
}

Result<std::optional<SchemaRecord>> get_schema(Database& db, std::string_view id) {
  return db.with_reader([&](Connection& conn) { return get_schema(conn, id); });
}

Result<std::vector<SchemaRecord>> list_schemas(Database& db, std::optional<std::string_view> kind) {
  return db.with_reader([&](Connection& conn) { return list_schemas(conn, kind); });
}

Result<bool> delete_schema(Database& db, std::string_view id) {
  return db.with_writer([&](Connection& conn) { return delete_schema(conn, id); });
}

}  // namespace feature::schema

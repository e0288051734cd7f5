#include "feature/schema/store.h"

#include <array>

#include "infra/codec/json_reader.h"
#include "infra/codec/json_writer.h"
#include "infra/codec/time.h"

namespace infra::storage::sqlite {
namespace {

constexpr std::string_view kSelectSchema =
    "SELECT id, kind, name, data, created_at, updated_at FROM schemas WHERE id = ?1";
constexpr std::string_view kSelectAllSchemas =
    "SELECT id, kind, name, data, created_at, updated_at FROM schemas ORDER BY updated_at DESC";
constexpr std::string_view kSelectSchemasOfKind =
    "SELECT id, kind, name, data, created_at, updated_at FROM schemas WHERE kind = ?1 "
    "ORDER BY updated_at DESC";
constexpr std::string_view kPutSchema =
    "INSERT OR REPLACE INTO schemas (id, kind, name, data, created_at, updated_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
constexpr std::string_view kDeleteSchema = "DELETE FROM schemas WHERE id = ?1";
constexpr std::string_view kSelectPreference = "SELECT value FROM preferences WHERE key = ?1";
constexpr std::string_view kPutPreference =
    "INSERT OR REPLACE INTO preferences (key, value) VALUES (?1, ?2)";
constexpr std::string_view kSelectPreferences = "SELECT key, value FROM preferences";

// One schemas row as read, before its JSON and times are decoded.
struct RawSchemaRow {
  std::array<std::string, 6> columns;  // id, kind, name, data, created_at, updated_at

  static Result<RawSchemaRow> read(const Statement& stmt) {
    RawSchemaRow row;
    for (int i = 0; i < 6; ++i) {
      CORVANE_ASSIGN_OR_RETURN(row.columns[i], stmt.text(i));
    }
    return row;
  }

  Result<SchemaRecord> into_record() && {
    auto data = codec::parse_json(columns[3]);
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
  CORVANE_ASSIGN_OR_RETURN(std::vector<RawSchemaRow> rows,
                           stmt.collect<RawSchemaRow>(RawSchemaRow::read));
  std::vector<SchemaRecord> records;
  records.reserve(rows.size());
  for (auto& row : rows) {
    CORVANE_ASSIGN_OR_RETURN(SchemaRecord record, std::move(row).into_record());
    records.push_back(std::move(record));
  }
  return records;
}

}  // namespace

Result<std::optional<SchemaRecord>> get_schema(Connection& conn, std::string_view id) {
  CORVANE_ASSIGN_OR_RETURN(Statement stmt, conn.prepare(kSelectSchema));
  CORVANE_RETURN_IF_ERROR(stmt.bind(1, id));
  CORVANE_ASSIGN_OR_RETURN(bool found, stmt.step());
  if (!found) return std::optional<SchemaRecord>();
  CORVANE_ASSIGN_OR_RETURN(RawSchemaRow row, RawSchemaRow::read(stmt));
  CORVANE_ASSIGN_OR_RETURN(SchemaRecord record, std::move(row).into_record());
  return std::optional<SchemaRecord>(std::move(record));
}

Status put_schema(Connection& conn, const SchemaRecord& record) {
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
  if (kind) CORVANE_RETURN_IF_ERROR(stmt.bind(1, *kind));
  return read_schemas(stmt);
}

Result<bool> delete_schema(Connection& conn, std::string_view id) {
  CORVANE_ASSIGN_OR_RETURN(std::int64_t changed, conn.execute(kDeleteSchema, id));
  return changed > 0;
}

Result<std::optional<nlohmann::json>> get_preference(Connection& conn, std::string_view key) {
  CORVANE_ASSIGN_OR_RETURN(Statement stmt, conn.prepare(kSelectPreference));
  CORVANE_RETURN_IF_ERROR(stmt.bind(1, key));
  CORVANE_ASSIGN_OR_RETURN(bool found, stmt.step());
  if (!found) return std::optional<nlohmann::json>();
  CORVANE_ASSIGN_OR_RETURN(std::string text, stmt.text(0));
  auto value = codec::parse_json(text);
  if (!value.ok()) return AppError::invalid_params(value.error().message());
  return std::optional<nlohmann::json>(std::move(value).value());
}

Status set_preference(Connection& conn, std::string_view key, const nlohmann::json& value) {
  CORVANE_RETURN_IF_ERROR(conn.execute(kPutPreference, key, codec::to_compact(value)));
  return ok_status();
}

Result<nlohmann::json> load_preferences(Connection& conn) {
  CORVANE_ASSIGN_OR_RETURN(Statement stmt, conn.prepare(kSelectPreferences));
  nlohmann::json preferences = nlohmann::json::object();
  while (true) {
    CORVANE_ASSIGN_OR_RETURN(bool more, stmt.step());
    if (!more) break;
    CORVANE_ASSIGN_OR_RETURN(std::string key, stmt.text(0));
    CORVANE_ASSIGN_OR_RETURN(std::string text, stmt.text(1));
    auto value = codec::parse_json(text);
    if (value.ok()) preferences[key] = std::move(value).value();
  }
  return preferences;
}

}  // namespace infra::storage::sqlite

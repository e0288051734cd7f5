/*
 * Keeps JSON values as compact text in a SQLite table and parses them again on reading. The
 * functions taking a Database borrow a connection from it, a reader for lookups and the writer for
 * changes, and hand it to the file-local overload of the same name, which runs the SQL.
 * create_table works on a bare Connection and has to have run first, since the other statements
 * expect the table to exist.
 */
#include "feature/preferences/store.h"

#include "infra/codec/json_reader.h"
#include "infra/codec/json_writer.h"
#include "infra/storage/sqlite/database.h"

namespace feature::preferences {

namespace codec = infra::codec;
using infra::AppError;
using infra::Result;
using infra::Status;
using infra::ok_status;
using infra::storage::sqlite::Connection;
using infra::storage::sqlite::Database;
using infra::storage::sqlite::Statement;

namespace {

constexpr std::string_view kSelectPreference = "SELECT value FROM preferences WHERE key = ?1";
// The key is the table's primary key, so writing an existing key replaces its row instead of
// adding a second one.
constexpr std::string_view kPutPreference =
    "INSERT OR REPLACE INTO preferences (key, value) VALUES (?1, ?2)";
constexpr std::string_view kSelectPreferences = "SELECT key, value FROM preferences";

Result<std::optional<nlohmann::json>> get_preference(Connection& conn, std::string_view key) {
  CORVANE_ASSIGN_OR_RETURN(Statement stmt, conn.prepare(kSelectPreference));
  CORVANE_RETURN_IF_ERROR(stmt.bind(1, key));
  CORVANE_ASSIGN_OR_RETURN(bool found, stmt.step());
  // A missing key is a success with an empty optional. A stored JSON null is different: it comes
  // back as an optional that holds null.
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

Result<nlohmann::json> load_all(Connection& conn) {
  CORVANE_ASSIGN_OR_RETURN(Statement stmt, conn.prepare(kSelectPreferences));
  // Starts as an object so that an empty table gives {} and not null.
  nlohmann::json preferences = nlohmann::json::object();
  while (true) {
    CORVANE_ASSIGN_OR_RETURN(bool more, stmt.step());
    if (!more) break;
    CORVANE_ASSIGN_OR_RETURN(std::string key, stmt.text(0));
    CORVANE_ASSIGN_OR_RETURN(std::string text, stmt.text(1));
    auto value = codec::parse_json(text);
    // One unreadable value does not hide the others here, whereas get_preference fails on it.
    // Errors from the statement itself still end the load.
    if (value.ok()) preferences[key] = std::move(value).value();
  }
  return preferences;
}

}  // namespace

constexpr std::string_view kCreateTable = R"sql(
CREATE TABLE IF NOT EXISTS preferences (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
)sql";

Status create_table(Connection& conn) { return conn.exec_batch(kCreateTable); }

Result<std::optional<nlohmann::json>> get_preference(Database& db, std::string_view key) {
  return db.with_reader([&](Connection& conn) { return get_preference(conn, key); });
}

Status set_preference(Database& db, std::string_view key, const nlohmann::json& value) {
  return db.with_writer([&](Connection& conn) { return set_preference(conn, key, value); });
}

Result<nlohmann::json> load_all(Database& db) {
  return db.with_reader([](Connection& conn) { return load_all(conn); });
}

}  // namespace feature::preferences

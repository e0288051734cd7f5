/*
 * Serves schema records and preferences from one SQLite file by passing small lambdas to
 * with_reader or with_writer, which supply the Connection that the namespace's free functions run
 * on. Lookups and lists take the reader path; changes and init() take the writer path. open()
 * comes first, since it builds the provider from a writer connection and a reader pool, and it
 * leaves init() to the caller. export_all() joins two reads into one JSON document.
 */
#include "infra/storage/sqlite/provider.h"

#include <atomic>

#include <fmt/format.h>

#include "infra/codec/time.h"
#include "infra/storage/sqlite/init.h"
#include "infra/storage/sqlite/schema.h"

namespace infra::storage::sqlite {
namespace {

// Numbers the frames, so that a failure text tells one failed call from another.
std::atomic<std::uint64_t> next_task{1};

}  // namespace

std::string panic_text(const char* message) {
  // Relaxed order is enough: the number only has to be unique, and no other data is published with
  // it.
  const auto task = next_task.fetch_add(1, std::memory_order_relaxed);
  if (message == nullptr) return fmt::format("task {} panicked", task);
  return fmt::format("task {} panicked with message \"{}\"", task, message);
}

Result<std::shared_ptr<SqliteProvider>> SqliteProvider::open(const std::string& path,
                                                             SqliteOptions options) {
  // The writer is opened and given its settings before the pool, so the readers find a file that
  // exists and is already in WAL mode. A failure at a later step closes the writer through its
  // unique_ptr.
  CORVANE_ASSIGN_OR_RETURN(auto writer, Connection::open(path));
  CORVANE_RETURN_IF_ERROR(apply_pragmas(*writer));
  CORVANE_ASSIGN_OR_RETURN(auto pool,
                           ReaderPool::open(path, options.readers, options.pool_build_wait));
  return std::shared_ptr<SqliteProvider>(
      new SqliteProvider(std::move(writer), std::move(pool), options));
}

Status SqliteProvider::init() {
  // The sqlite:: prefix is needed here and in the methods below: a bare init would find the member
  // function first.
  return with_writer([](Connection& conn) { return sqlite::init(conn); });
}

Status SqliteProvider::put_schema(const SchemaRecord& record) {
  return with_writer([&](Connection& conn) { return sqlite::put_schema(conn, record); });
}

Result<std::optional<SchemaRecord>> SqliteProvider::get_schema(std::string_view id) {
  return with_reader([&](Connection& conn) { return sqlite::get_schema(conn, id); });
}

Result<std::vector<SchemaRecord>> SqliteProvider::list_schemas(
    std::optional<std::string_view> kind) {
  return with_reader([&](Connection& conn) { return sqlite::list_schemas(conn, kind); });
}

Result<bool> SqliteProvider::delete_schema(std::string_view id) {
  return with_writer([&](Connection& conn) { return sqlite::delete_schema(conn, id); });
}

Result<std::optional<nlohmann::json>> SqliteProvider::get_preference(std::string_view key) {
  return with_reader([&](Connection& conn) { return sqlite::get_preference(conn, key); });
}

Status SqliteProvider::set_preference(std::string_view key, const nlohmann::json& value) {
  return with_writer([&](Connection& conn) { return sqlite::set_preference(conn, key, value); });
}

Result<nlohmann::json> SqliteProvider::export_all() {
  // Two reads in turn, as two operations: the document is not one snapshot.
  CORVANE_ASSIGN_OR_RETURN(std::vector<SchemaRecord> schemas, list_schemas(std::nullopt));
  // A failure in either read returns its error, so no partial document comes out. A schema and a
  // preference both saved between the reads would show only the preference.
  CORVANE_ASSIGN_OR_RETURN(
      nlohmann::json preferences,
      with_reader([](Connection& conn) { return sqlite::load_preferences(conn); }));
  // Made an array at the start so that no schemas gives [] and not null.
  nlohmann::json schema_values = nlohmann::json::array();
  for (const auto& record : schemas) schema_values.push_back(codec::encode_json(record));
  nlohmann::json document;
  document["version"] = "1.0";
  document["exported_at"] = codec::now_rfc3339();
  document["schemas"] = std::move(schema_values);
  document["preferences"] = std::move(preferences);
  return document;
}

}  // namespace infra::storage::sqlite

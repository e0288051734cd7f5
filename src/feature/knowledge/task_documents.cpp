/*
 * Keeps task documents in one SQLite table and the knowledge folder's path among the preferences.
 * The SQL runs in inner functions that take a Connection; public functions of the same names take
 * the Database and call them through a writer or a reader. This split lets store_task_documents
 * run many inner steps on one connection inside one transaction. The table has to be created
 * before any document function is used.
 */
#include "feature/knowledge/task_documents.h"

#include <string_view>
#include <unordered_set>

#include "feature/preferences/store.h"
#include "infra/storage/sqlite/connection.h"
#include "infra/storage/sqlite/database.h"

namespace feature::knowledge {

using infra::Result;
using infra::Status;
using infra::ok_status;
using infra::storage::sqlite::Connection;
using infra::storage::sqlite::Database;
using infra::storage::sqlite::Statement;

namespace {

// A conflict on the primary key drops the old row and inserts a whole new one, so a column added
// to the table but not listed here would fall back to its default on each replace.
constexpr std::string_view kUpsert =
    "INSERT OR REPLACE INTO task_documents (task_id, file_path, content, updated_at) "
    "VALUES (?1, ?2, ?3, ?4)";
constexpr std::string_view kSelect =
    "SELECT task_id, file_path, content, updated_at FROM task_documents WHERE task_id = ?1";
constexpr std::string_view kDelete = "DELETE FROM task_documents WHERE task_id = ?1";
// SQLite allows NULL in a TEXT primary key, hence the filter; a row with such an id is never
// listed and so never removed by store_task_documents.
constexpr std::string_view kSelectIds =
    "SELECT task_id FROM task_documents WHERE task_id IS NOT NULL ORDER BY task_id";

Status upsert_task_document(Connection& conn, const TaskDocument& doc) {
  CORVANE_RETURN_IF_ERROR(
      conn.execute(kUpsert, doc.task_id, doc.file_path, doc.content, doc.updated_at));
  return ok_status();
}

Result<std::optional<TaskDocument>> get_task_document(Connection& conn, std::string_view task_id) {
  CORVANE_ASSIGN_OR_RETURN(Statement select, conn.prepare(kSelect));
  CORVANE_RETURN_IF_ERROR(select.bind(1, task_id));
  CORVANE_ASSIGN_OR_RETURN(bool found, select.step());
  // A missing row is a success with an empty optional; errors are kept for failed database calls.
  if (!found) return std::optional<TaskDocument>();
  TaskDocument doc;
  CORVANE_ASSIGN_OR_RETURN(doc.task_id, select.text(0));
  CORVANE_ASSIGN_OR_RETURN(doc.file_path, select.text(1));
  CORVANE_ASSIGN_OR_RETURN(doc.content, select.text(2));
  CORVANE_ASSIGN_OR_RETURN(doc.updated_at, select.text(3));
  return std::optional<TaskDocument>(std::move(doc));
}

Result<bool> delete_task_document(Connection& conn, std::string_view task_id) {
  CORVANE_ASSIGN_OR_RETURN(std::int64_t changed, conn.execute(kDelete, task_id));
  return changed > 0;
}

Result<std::vector<std::string>> list_task_ids(Connection& conn) {
  using Id = std::optional<std::string>;
  CORVANE_ASSIGN_OR_RETURN(Statement select, conn.prepare(kSelectIds));
  CORVANE_ASSIGN_OR_RETURN(std::vector<Id> rows,
                           select.collect<Id>([](const Statement& s) { return s.optional_text(0); }));
  std::vector<std::string> ids;
  ids.reserve(rows.size());
  for (auto& id : rows) {
    if (id) ids.push_back(std::move(*id));
  }
  return ids;
}

}  // namespace

// An existing table is left as it is, so changing a column here does not alter databases that
// already have the table.
constexpr std::string_view kCreateTable = R"sql(
CREATE TABLE IF NOT EXISTS task_documents (
    task_id TEXT PRIMARY KEY,
    file_path TEXT NOT NULL,
    content TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
)sql";

constexpr std::string_view kKnowledgeBasePathKey = "knowledge_base_path";

Status create_table(Connection& conn) { return conn.exec_batch(kCreateTable); }

Status upsert_task_document(Database& db, const TaskDocument& document) {
  // The Connection argument selects the inner overload; passing db here would make the function
  // call itself.
  return db.with_writer([&](Connection& conn) { return upsert_task_document(conn, document); });
}

Status store_task_documents(Database& db, const std::vector<TaskDocument>& documents,
                            bool remove_others) {
  return db.with_writer([&](Connection& conn) {
    // IMMEDIATE takes the write lock at the start, so no other connection can change the table
    // between the upserts and the listing of ids below.
    return infra::storage::sqlite::transaction(conn, "BEGIN IMMEDIATE", [&]() -> Status {
      // Holds views into the ids of `documents`, which outlives the transaction and is not changed
      // during it.
      std::unordered_set<std::string_view> kept;
      for (const TaskDocument& doc : documents) {
        CORVANE_RETURN_IF_ERROR(upsert_task_document(conn, doc));
        kept.insert(doc.task_id);
      }
      if (!remove_others) return ok_status();
      // Listed after the upserts: with T-1 and T-3 given and T-2 stored before, the list is T-1,
      // T-2, T-3 and only T-2 is deleted. An empty `documents` deletes every listed row.
      CORVANE_ASSIGN_OR_RETURN(std::vector<std::string> stored, list_task_ids(conn));
      for (const std::string& id : stored) {
        if (!kept.contains(id)) CORVANE_RETURN_IF_ERROR(delete_task_document(conn, id));
      }
      return ok_status();
    });
  });
}

Result<std::optional<TaskDocument>> get_task_document(Database& db, std::string_view task_id) {
  return db.with_reader([&](Connection& conn) { return get_task_document(conn, task_id); });
}

Result<bool> delete_task_document(Database& db, std::string_view task_id) {
  return db.with_writer([&](Connection& conn) { return delete_task_document(conn, task_id); });
}

Result<std::vector<std::string>> list_task_ids(Database& db) {
  return db.with_reader([](Connection& conn) { return list_task_ids(conn); });
}

Result<std::optional<std::string>> get_knowledge_base_path(Database& db) {
  CORVANE_ASSIGN_OR_RETURN(std::optional<nlohmann::json> value,
                           preferences::get_preference(db, kKnowledgeBasePathKey));
  if (!value || !value->is_string()) return std::optional<std::string>();
  return std::optional<std::string>(value->get<std::string>());
}

Status set_knowledge_base_path(Database& db, std::string_view path) {
  // Stored as a JSON string because the getter above treats any other type as no path.
  return preferences::set_preference(db, kKnowledgeBasePathKey, nlohmann::json(std::string(path)));
}

}  // namespace feature::knowledge

#include "feature/knowledge/task_documents.h"

namespace infra::storage::sqlite {
namespace {

constexpr std::string_view kUpsert =
    "INSERT OR REPLACE INTO task_documents (task_id, file_path, content, updated_at) "
    "VALUES (?1, ?2, ?3, ?4)";
constexpr std::string_view kSelect =
    "SELECT task_id, file_path, content, updated_at FROM task_documents WHERE task_id = ?1";
constexpr std::string_view kDelete = "DELETE FROM task_documents WHERE task_id = ?1";
constexpr std::string_view kSelectIds =
    "SELECT task_id FROM task_documents WHERE task_id IS NOT NULL ORDER BY task_id";

}  // namespace

Status upsert_task_document(Connection& conn, const TaskDocument& doc) {
  CORVANE_RETURN_IF_ERROR(
      conn.execute(kUpsert, doc.task_id, doc.file_path, doc.content, doc.updated_at));
  return ok_status();
}

Result<std::optional<TaskDocument>> get_task_document(Connection& conn, std::string_view task_id) {
  CORVANE_ASSIGN_OR_RETURN(Statement select, conn.prepare(kSelect));
  CORVANE_RETURN_IF_ERROR(select.bind(1, task_id));
  CORVANE_ASSIGN_OR_RETURN(bool found, select.step());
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

}  // namespace infra::storage::sqlite

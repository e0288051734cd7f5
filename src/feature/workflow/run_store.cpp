/*
 * Keeps workflow runs in a SQLite table, each as JSON text in the content column beside a few
 * plain columns. The queries filter and sort by the plain columns, but a run is rebuilt from
 * content alone. An upsert writes both from the same run, which keeps them in agreement; a change
 * to one without the other would make lists disagree with what they return.
 */
#include "feature/workflow/run_store.h"

#include "feature/workflow/audit_store.h"

namespace infra::storage::sqlite {
namespace {

// REPLACE removes a conflicting row and inserts a new one, so a column left out would lose its old
// value. The numbers follow the argument order in upsert_workflow_run.
constexpr std::string_view kUpsert =
    "INSERT OR REPLACE INTO workflow_runs (id, workflow_id, task_id, status, content, "
    "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
constexpr std::string_view kSelect = "SELECT content FROM workflow_runs WHERE id = ?1";
constexpr std::string_view kListOfWorkflow =
    "SELECT content FROM workflow_runs WHERE workflow_id = ?1 ORDER BY updated_at DESC LIMIT ?2";
constexpr std::string_view kListAll =
    "SELECT content FROM workflow_runs ORDER BY updated_at DESC LIMIT ?1";
constexpr std::string_view kDelete = "DELETE FROM workflow_runs WHERE id = ?1";

// Decoding errors are turned into storage errors, so a damaged row reads as a storage problem.
Result<WorkflowRun> parse_run(const std::string& content) {
  auto run = codec::decode_json_text<WorkflowRun>(content);
  if (!run.ok()) return AppError::storage("parse workflow run: " + run.error().message());
  return run;
}

}  // namespace

Status upsert_workflow_run(Connection& conn, const WorkflowRun& run) {
  CORVANE_RETURN_IF_ERROR(conn.execute(kUpsert, run.id, run.workflow_id, run.task_id, run.status,
                                       codec::encode_json_text(run), run.created_at,
                                       run.updated_at));
  return ok_status();
}

Result<std::optional<WorkflowRun>> get_workflow_run(Connection& conn, std::string_view id) {
  CORVANE_ASSIGN_OR_RETURN(Statement select, conn.prepare(kSelect));
  CORVANE_RETURN_IF_ERROR(select.bind(1, id));
  CORVANE_ASSIGN_OR_RETURN(bool found, select.step());
  // A missing run is a success with an empty optional, not an error.
  if (!found) return std::optional<WorkflowRun>();
  CORVANE_ASSIGN_OR_RETURN(std::string content, select.text(0));
  CORVANE_ASSIGN_OR_RETURN(WorkflowRun run, parse_run(content));
  return std::optional<WorkflowRun>(std::move(run));
}

Result<std::vector<WorkflowRun>> list_workflow_runs(Connection& conn,
                                                    std::optional<std::string_view> workflow_id,
                                                    std::int64_t limit) {
  // The limit is parameter 2 when filtering by workflow and parameter 1 otherwise, so the binding
  // below must follow the same choice.
  CORVANE_ASSIGN_OR_RETURN(Statement select,
                           conn.prepare(workflow_id ? kListOfWorkflow : kListAll));
  if (workflow_id) {
    CORVANE_RETURN_IF_ERROR(select.bind_all(*workflow_id, limit));
  } else {
    CORVANE_RETURN_IF_ERROR(select.bind(1, limit));
  }
  return select.collect<WorkflowRun>([](const Statement& row) -> Result<WorkflowRun> {
    CORVANE_ASSIGN_OR_RETURN(std::string content, row.text(0));
    return parse_run(content);
  });
}

Result<bool> delete_workflow_run(Connection& conn, std::string_view id) {
  // BEGIN IMMEDIATE takes the write lock at the start rather than at the first write, and both
  // deletes run inside the one transaction.
  return transaction(conn, "BEGIN IMMEDIATE", [&]() -> Result<bool> {
    CORVANE_RETURN_IF_ERROR(delete_outbound_audit(conn, id));
    CORVANE_ASSIGN_OR_RETURN(std::int64_t deleted, conn.execute(kDelete, id));
    // Only the run's own row counts: for an unknown id the audit delete still runs, and the result
    // is false.
    return deleted > 0;
  });
}

}  // namespace infra::storage::sqlite

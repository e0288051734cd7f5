/*
 * Stores workflow runs in two SQLite tables, one holding a row per run and one the runs folder it
 * executed with. The public methods borrow a writer or reader connection from the shared database
 * object and do their SQL inside that callback, most of them through the free functions above
 * them. A run is written as its whole JSON text plus a few columns copied from it; reads of runs
 * decode only that text, while the columns serve filtering, ordering and the status listing. The
 * tables must exist first, so create_run_table has to run before any store call.
 */
#include "feature/workflow/runs/sqlite_run_store.h"

#include "feature/workflow/audit/audit_store.h"

namespace feature::workflow::runs {

namespace codec = infra::codec;
using infra::AppError;
using infra::Result;
using infra::Status;
using infra::ok_status;
using infra::storage::sqlite::Connection;
using infra::storage::sqlite::Statement;

namespace {

// Takes the same seven parameters in the same order as kUpdate, so both statements are executed
// with one argument list; a change to the numbering of one has to be made in the other too.
constexpr std::string_view kUpsert =
    "INSERT OR REPLACE INTO workflow_runs (id, workflow_id, task_id, status, content, "
    "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
// Touches no row when the id is absent, unlike kUpsert, which would bring a deleted run back.
constexpr std::string_view kUpdate =
    "UPDATE workflow_runs SET workflow_id = ?2, task_id = ?3, status = ?4, content = ?5, "
    "created_at = ?6, updated_at = ?7 WHERE id = ?1";
constexpr std::string_view kSelect = "SELECT content FROM workflow_runs WHERE id = ?1";
// updated_at is a TEXT column, so the order is by text: newest first holds only while all
// timestamps share a format whose text order is their time order.
constexpr std::string_view kListOfWorkflow =
    "SELECT content FROM workflow_runs WHERE workflow_id = ?1 ORDER BY updated_at DESC LIMIT ?2";
constexpr std::string_view kListAll =
    "SELECT content FROM workflow_runs ORDER BY updated_at DESC LIMIT ?1";
constexpr std::string_view kDelete = "DELETE FROM workflow_runs WHERE id = ?1";
constexpr std::string_view kDeleteFolder = "DELETE FROM workflow_run_folders WHERE run_id = ?1";
constexpr std::string_view kRememberFolder =
    "INSERT OR REPLACE INTO workflow_run_folders (run_id, runs_dir) VALUES (?1, ?2)";
constexpr std::string_view kSelectFolder = "SELECT runs_dir FROM workflow_run_folders WHERE run_id = ?1";
// The inner join leaves out a remembered folder whose run has no row.
constexpr std::string_view kListFolders =
    "SELECT f.run_id, f.runs_dir, r.status FROM workflow_run_folders f JOIN workflow_runs r ON r.id = f.run_id";

Result<WorkflowRun> parse_run(const std::string& content) {
  auto run = codec::decode_json_text<WorkflowRun>(content);
  if (!run.ok()) return AppError::storage("parse workflow run: " + run.error().message());
  return run;
}

Status upsert_workflow_run(Connection& conn, const WorkflowRun& run, std::string_view content) {
  CORVANE_RETURN_IF_ERROR(conn.execute(kUpsert, run.id, run.workflow_id, run.task_id, run.status.text(),
                                       content, run.created_at, run.updated_at));
  return ok_status();
}

// The id is the primary key, so the count is 1 or 0. SQLite counts a matched row even if its
// values stay the same, so saving an unchanged run still gives true.
Result<bool> update_workflow_run(Connection& conn, const WorkflowRun& run, std::string_view content) {
  CORVANE_ASSIGN_OR_RETURN(std::int64_t changed,
                           conn.execute(kUpdate, run.id, run.workflow_id, run.task_id, run.status.text(),
                                        content, run.created_at, run.updated_at));
  return changed > 0;
}

// An unknown id is a success holding an empty optional; an error means that the query or the
// decoding failed.
Result<std::optional<WorkflowRun>> get_workflow_run(Connection& conn, std::string_view id) {
  CORVANE_ASSIGN_OR_RETURN(Statement select, conn.prepare(kSelect));
  CORVANE_RETURN_IF_ERROR(select.bind(1, id));
  CORVANE_ASSIGN_OR_RETURN(bool found, select.step());
  if (!found) return std::optional<WorkflowRun>();
  CORVANE_ASSIGN_OR_RETURN(std::string content, select.text(0));
  CORVANE_ASSIGN_OR_RETURN(WorkflowRun run, parse_run(content));
  return std::optional<WorkflowRun>(std::move(run));
}

Result<std::vector<WorkflowRun>> list_workflow_runs(Connection& conn,
                                                    std::optional<std::string_view> workflow_id,
                                                    std::int64_t limit) {
  CORVANE_ASSIGN_OR_RETURN(Statement select,
                           conn.prepare(workflow_id ? kListOfWorkflow : kListAll));
  // The limit is ?2 when a workflow is given and ?1 otherwise, so the binding has to follow the
  // same choice as the statement.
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

// BEGIN IMMEDIATE takes SQLite's write lock before the first delete, so the transaction cannot
// find another writer in its way halfway through. The folder row goes even when no run row
// existed, but only the run row decides the result: an id with just a remembered folder loses it
// and gives false.
Result<bool> delete_workflow_run(Connection& conn, std::string_view id) {
  return infra::storage::sqlite::transaction(conn, "BEGIN IMMEDIATE", [&]() -> Result<bool> {
    CORVANE_RETURN_IF_ERROR(audit::delete_outbound_audit(conn, id));
    CORVANE_ASSIGN_OR_RETURN(std::int64_t deleted, conn.execute(kDelete, id));
    CORVANE_RETURN_IF_ERROR(conn.execute(kDeleteFolder, id));
    return deleted > 0;
  });
}

}  // namespace

// IF NOT EXISTS lets this run on every start, but it also leaves an existing table as it is: a
// column added here does not reach older databases. No foreign key ties the folders to the runs,
// so a folder can be stored before its run, and deleting a run has to remove its folder row
// explicitly.
constexpr std::string_view kCreateRunTable = R"sql(
CREATE TABLE IF NOT EXISTS workflow_runs (
    id TEXT PRIMARY KEY,
    workflow_id TEXT NOT NULL,
    task_id TEXT,
    status TEXT NOT NULL,
    content TEXT NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_workflow_runs_workflow_id ON workflow_runs(workflow_id);
CREATE TABLE IF NOT EXISTS workflow_run_folders (
    run_id TEXT PRIMARY KEY,
    runs_dir TEXT NOT NULL
);
)sql";

Status create_run_table(Connection& conn) { return conn.exec_batch(kCreateRunTable); }

// The run is encoded before the writer is borrowed, so the connection is not held during that
// work.
Status SqliteRunStore::upsert_run(const WorkflowRun& run) {
  return upsert_run_text(run, codec::encode_json_text(run));
}

// `content` is stored without being compared with `run`; if the two differed, the columns used for
// filtering would disagree with what a read returns.
Status SqliteRunStore::upsert_run_text(const WorkflowRun& run, std::string_view content) {
  return db_->with_writer([&](Connection& conn) { return upsert_workflow_run(conn, run, content); });
}

Result<bool> SqliteRunStore::update_run(const WorkflowRun& run) {
  return update_run_text(run, codec::encode_json_text(run));
}

Result<bool> SqliteRunStore::update_run_text(const WorkflowRun& run, std::string_view content) {
  return db_->with_writer([&](Connection& conn) { return update_workflow_run(conn, run, content); });
}

Result<std::optional<WorkflowRun>> SqliteRunStore::get_run(std::string_view id) {
  return db_->with_reader([&](Connection& conn) { return get_workflow_run(conn, id); });
}

Result<bool> SqliteRunStore::delete_run(std::string_view id) {
  return db_->with_writer([&](Connection& conn) { return delete_workflow_run(conn, id); });
}

Result<std::vector<WorkflowRun>> SqliteRunStore::list_runs(std::optional<std::string_view> workflow_id,
                                                           std::int64_t limit) {
  return db_->with_reader(
      [&](Connection& conn) { return list_workflow_runs(conn, workflow_id, limit); });
}

// A second call for the same run replaces the folder, and the run need not be stored yet.
Status SqliteRunStore::remember_runs_folder(std::string_view run_id, std::string_view runs_dir) {
  return db_->with_writer([&](Connection& conn) -> Status {
    CORVANE_RETURN_IF_ERROR(conn.execute(kRememberFolder, run_id, runs_dir));
    return ok_status();
  });
}

Result<std::optional<std::string>> SqliteRunStore::runs_folder(std::string_view run_id) {
  return db_->with_reader([&](Connection& conn) -> Result<std::optional<std::string>> {
    CORVANE_ASSIGN_OR_RETURN(Statement select, conn.prepare(kSelectFolder));
    CORVANE_RETURN_IF_ERROR(select.bind(1, run_id));
    CORVANE_ASSIGN_OR_RETURN(bool found, select.step());
    if (!found) return std::optional<std::string>();
    CORVANE_ASSIGN_OR_RETURN(std::string folder, select.text(0));
    return std::optional<std::string>(std::move(folder));
  });
}

// The status comes from the column, so no run's JSON is decoded for this listing.
Result<std::vector<RunStore::RunFolder>> SqliteRunStore::runs_with_folders() {
  return db_->with_reader([&](Connection& conn) -> Result<std::vector<RunFolder>> {
    CORVANE_ASSIGN_OR_RETURN(Statement select, conn.prepare(kListFolders));
    return select.collect<RunFolder>([](const Statement& row) -> Result<RunFolder> {
      CORVANE_ASSIGN_OR_RETURN(std::string id, row.text(0));
      CORVANE_ASSIGN_OR_RETURN(std::string folder, row.text(1));
      CORVANE_ASSIGN_OR_RETURN(std::string status, row.text(2));
      return RunFolder{std::move(id), std::move(folder), std::move(status)};
    });
  });
}

}  // namespace feature::workflow::runs

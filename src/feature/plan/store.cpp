/*
 * Keeps developer plans and manifests in two SQLite tables of the same shape, one row per task id.
 * Reads and upserts come in two layers: a function on a Connection runs the SQL, and a public one
 * of the same name on a Database borrows a writer or reader connection for it. Templates hold the
 * shared work and take the statement and the struct as parameters. The tables must exist first,
 * which create_tables sees to.
 */
#include "feature/plan/store.h"

#include <algorithm>

#include "infra/codec/time.h"
#include "infra/storage/sqlite/database.h"

namespace feature::plan {

using infra::Result;
using infra::Status;
using infra::ok_status;
using infra::storage::sqlite::Connection;
using infra::storage::sqlite::Database;
using infra::storage::sqlite::Statement;

namespace {

// On a task_id already present, SQLite's REPLACE removes the old row and inserts the new one, so
// the last write wins and the earlier text is gone.
constexpr std::string_view kUpsertPlan =
    "INSERT OR REPLACE INTO developer_plans (task_id, content, updated_at) VALUES (?1, ?2, ?3)";
constexpr std::string_view kSelectPlan =
    "SELECT task_id, content, updated_at FROM developer_plans WHERE task_id = ?1";
constexpr std::string_view kUpsertManifest =
    "INSERT OR REPLACE INTO manifests (task_id, content, updated_at) VALUES (?1, ?2, ?3)";
constexpr std::string_view kSelectManifest =
    "SELECT task_id, content, updated_at FROM manifests WHERE task_id = ?1";
// updated_at is text and sorts as text, so newest first holds as long as the stamps share one
// format and time zone.
constexpr std::string_view kListManifests =
    "SELECT task_id, content, updated_at FROM manifests ORDER BY updated_at DESC LIMIT ?1";

constexpr std::uint64_t kMaxManifests = 100;

// Plans and manifests share one shape: task_id, content, updated_at.
template <class Record>
Status upsert_text_record(Connection& conn, std::string_view sql, const Record& record) {
  // The values fill ?1, ?2 and ?3 in this order, so a statement passed in must number its columns
  // the same way.
  CORVANE_RETURN_IF_ERROR(conn.execute(sql, record.task_id, record.content, record.updated_at));
  return ok_status();
}

// Reads by position, not by name: the SELECT must list task_id, content and updated_at in this
// order, and the statement must be standing on a row.
template <class Record>
Result<Record> read_text_record(const Statement& select) {
  Record record;
  CORVANE_ASSIGN_OR_RETURN(record.task_id, select.text(0));
  CORVANE_ASSIGN_OR_RETURN(record.content, select.text(1));
  CORVANE_ASSIGN_OR_RETURN(record.updated_at, select.text(2));
  return record;
}

template <class Record>
Result<std::optional<Record>> get_text_record(Connection& conn, std::string_view sql,
                                              std::string_view task_id) {
  CORVANE_ASSIGN_OR_RETURN(Statement select, conn.prepare(sql));
  CORVANE_RETURN_IF_ERROR(select.bind(1, task_id));
  // task_id is the primary key, so there is at most one row and a single step is enough.
  CORVANE_ASSIGN_OR_RETURN(bool found, select.step());
  // An unknown task id is a successful result holding an empty optional, which keeps it apart from
  // a database error.
  if (!found) return std::optional<Record>();
  CORVANE_ASSIGN_OR_RETURN(Record record, read_text_record<Record>(select));
  return std::optional<Record>(std::move(record));
}

Status upsert_developer_plan(Connection& conn, const DeveloperPlan& plan) {
  return upsert_text_record(conn, kUpsertPlan, plan);
}

Result<std::optional<DeveloperPlan>> get_developer_plan(Connection& conn,
                                                        std::string_view task_id) {
  return get_text_record<DeveloperPlan>(conn, kSelectPlan, task_id);
}

Status upsert_manifest(Connection& conn, const Manifest& manifest) {
  return upsert_text_record(conn, kUpsertManifest, manifest);
}

Result<std::optional<Manifest>> get_manifest(Connection& conn, std::string_view task_id) {
  return get_text_record<Manifest>(conn, kSelectManifest, task_id);
}

Result<std::vector<Manifest>> list_manifests(Connection& conn, std::uint64_t limit) {
  // A limit of 0 becomes 1 and 5000 becomes 100. Clamping before the cast matters: a huge unsigned
  // value could turn negative, and SQLite takes a negative LIMIT as no limit.
  const auto clamped = static_cast<std::int64_t>(std::clamp<std::uint64_t>(limit, 1, kMaxManifests));
  CORVANE_ASSIGN_OR_RETURN(Statement select, conn.prepare(kListManifests));
  CORVANE_RETURN_IF_ERROR(select.bind(1, clamped));
  // Uses the same row reader as the single lookup, so both depend on the same column order.
  return select.collect<Manifest>(read_text_record<Manifest>);
}

}  // namespace

// IF NOT EXISTS makes this repeatable on a database in use, as present tables and their rows are
// left alone. For the same reason a column changed here does not reach a table that already
// exists.
constexpr std::string_view kCreateTables = R"sql(
CREATE TABLE IF NOT EXISTS developer_plans (
    task_id TEXT PRIMARY KEY,
    content TEXT NOT NULL,
    updated_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS manifests (
    task_id TEXT PRIMARY KEY,
    content TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
)sql";

Status create_tables(Connection& conn) { return conn.exec_batch(kCreateTables); }

Status upsert_developer_plan(Database& db, const DeveloperPlan& plan) {
  // The Connection argument selects the inner overload of the same name; passing db instead would
  // call this function again.
  return db.with_writer([&](Connection& conn) { return upsert_developer_plan(conn, plan); });
}

Result<DeveloperPlan> publish_developer_plan(Database& db, std::string task_id, std::string content) {
  // The time is taken here and not from the caller, and the returned plan carries the same stamp
  // as the stored row.
  DeveloperPlan plan{std::move(task_id), std::move(content), infra::codec::now_rfc3339()};
  CORVANE_RETURN_IF_ERROR(upsert_developer_plan(db, plan));
  return plan;
}

Result<std::optional<DeveloperPlan>> get_developer_plan(Database& db, std::string_view task_id) {
  return db.with_reader([&](Connection& conn) { return get_developer_plan(conn, task_id); });
}

Status upsert_manifest(Database& db, const Manifest& manifest) {
  return db.with_writer([&](Connection& conn) { return upsert_manifest(conn, manifest); });
}

Result<std::optional<Manifest>> get_manifest(Database& db, std::string_view task_id) {
  return db.with_reader([&](Connection& conn) { return get_manifest(conn, task_id); });
}

Result<std::vector<Manifest>> list_manifests(Database& db, std::uint64_t limit) {
  // The limit goes on unchanged; the inner function brings it into range.
  return db.with_reader([&](Connection& conn) { return list_manifests(conn, limit); });
}

}  // namespace feature::plan

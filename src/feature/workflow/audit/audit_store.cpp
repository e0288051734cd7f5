/*
 * Keeps audit rows of outbound payloads in one SQLite table, grouped by run. Insert and list take
 * the Database and borrow a writer or reader connection, on which a local overload of the same
 * name runs the SQL. Creating the table and deleting a run's rows use a connection the caller
 * already has, so they can be part of its transaction. The table must exist before any of the
 * other calls.
 */
#include "feature/workflow/audit/audit_store.h"

#include "infra/codec/time.h"
#include "infra/codec/uuid.h"
#include "infra/storage/sqlite/database.h"

namespace feature::workflow::audit {

namespace codec = infra::codec;
using infra::Result;
using infra::Status;
using infra::ok_status;
using infra::storage::sqlite::Connection;
using infra::storage::sqlite::Database;
using infra::storage::sqlite::Statement;

namespace {

// Binding is by position: ?1 to ?10 follow the argument order in the local insert_outbound_audit,
// so a new column has to be added in both places.
constexpr std::string_view kInsertAudit =
    "INSERT INTO outbound_audit (id, run_id, step_index, node_id, agent_id, model, use_cloud, "
    "masked_payload, replacement_map, created_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";
// The column order fixes the indexes 0 to 9 in read_audit_row. Rows of one run that share a
// step_index come in no defined order.
constexpr std::string_view kSelectAudit =
    "SELECT id, run_id, step_index, node_id, agent_id, model, use_cloud, masked_payload, "
    "replacement_map, created_at FROM outbound_audit WHERE run_id = ?1 ORDER BY step_index ASC";
constexpr std::string_view kDeleteAudit = "DELETE FROM outbound_audit WHERE run_id = ?1";

Result<OutboundAuditRecord> read_audit_row(const Statement& select) {
  OutboundAuditRecord row;
  CORVANE_ASSIGN_OR_RETURN(row.id, select.text(0));
  CORVANE_ASSIGN_OR_RETURN(row.run_id, select.text(1));
  CORVANE_ASSIGN_OR_RETURN(row.step_index, select.int64(2));
  CORVANE_ASSIGN_OR_RETURN(row.node_id, select.text(3));
  CORVANE_ASSIGN_OR_RETURN(row.agent_id, select.text(4));
  CORVANE_ASSIGN_OR_RETURN(row.model, select.text(5));
  // SQLite has no boolean type: insert stores 1 or 0, and any nonzero value reads back as true.
  CORVANE_ASSIGN_OR_RETURN(std::int64_t use_cloud, select.int64(6));
  row.use_cloud = use_cloud != 0;
  CORVANE_ASSIGN_OR_RETURN(row.masked_payload, select.text(7));
  CORVANE_ASSIGN_OR_RETURN(row.replacement_map, select.text(8));
  CORVANE_ASSIGN_OR_RETURN(row.created_at, select.text(9));
  return row;
}

Status insert_outbound_audit(Connection& conn, const OutboundAuditRecord& row) {
  CORVANE_RETURN_IF_ERROR(conn.execute(kInsertAudit, row.id, row.run_id, row.step_index, row.node_id,
                                       row.agent_id, row.model, std::int64_t{row.use_cloud ? 1 : 0},
                                       row.masked_payload, row.replacement_map, row.created_at));
  return ok_status();
}

Result<std::vector<OutboundAuditRecord>> list_outbound_audit(Connection& conn,
                                                             std::string_view run_id) {
  CORVANE_ASSIGN_OR_RETURN(Statement select, conn.prepare(kSelectAudit));
  // Parameters count from 1, while the columns in read_audit_row count from 0.
  CORVANE_RETURN_IF_ERROR(select.bind(1, run_id));
  return select.collect<OutboundAuditRecord>(read_audit_row);
}

}  // namespace

// IF NOT EXISTS on both statements lets the batch be repeated, but an existing table keeps its
// columns. The index serves the run_id filter shared by select and delete.
constexpr std::string_view kCreateAuditTable = R"sql(
CREATE TABLE IF NOT EXISTS outbound_audit (
    id TEXT PRIMARY KEY,
    run_id TEXT NOT NULL,
    step_index INTEGER NOT NULL,
    node_id TEXT NOT NULL,
    agent_id TEXT NOT NULL,
    model TEXT NOT NULL,
    use_cloud INTEGER NOT NULL,
    masked_payload TEXT NOT NULL,
    replacement_map TEXT NOT NULL,
    created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_outbound_audit_run_id ON outbound_audit(run_id);
)sql";

Status create_audit_table(Connection& conn) { return conn.exec_batch(kCreateAuditTable); }

// The row is taken by value and its id and created_at are overwritten, so whatever the caller put
// there is ignored. The generated values are not handed back; they can be read through
// list_outbound_audit.
Status insert_outbound_audit(Database& db, OutboundAuditRecord row) {
  row.id = codec::new_uuid_v4();
  row.created_at = codec::now_rfc3339();
  return db.with_writer([&](Connection& conn) { return insert_outbound_audit(conn, row); });
}

Result<std::vector<OutboundAuditRecord>> list_outbound_audit(Database& db, std::string_view run_id) {
  return db.with_reader([&](Connection& conn) { return list_outbound_audit(conn, run_id); });
}

// A run without rows is no error, since a DELETE that matches nothing succeeds.
Result<std::int64_t> delete_outbound_audit(Connection& conn, std::string_view run_id) {
  return conn.execute(kDeleteAudit, run_id);
}

}  // namespace feature::workflow::audit

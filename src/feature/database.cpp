/*
 * Opens the database and has its init run the table creation of each feature area. The areas'
 * creators run one after another on a single connection, and the first failure ends the run with
 * its status.
 */
#include "feature/database.h"

#include "feature/graph/store.h"
#include "feature/knowledge/task_documents.h"
#include "feature/lessons/store.h"
#include "feature/plan/store.h"
#include "feature/preferences/store.h"
#include "feature/schema/store.h"
#include "feature/source/watch_table.h"
#include "feature/workflow/audit/audit_store.h"
#include "feature/workflow/runs/sqlite_run_store.h"

namespace feature {

infra::Status create_tables(infra::storage::sqlite::Connection& connection) {
  // An early return here leaves the areas further down without their tables, so a new area's place
  // in the list also decides which failures can keep it from being created.
  CORVANE_RETURN_IF_ERROR(schema::create_tables(connection));
  CORVANE_RETURN_IF_ERROR(preferences::create_table(connection));
  CORVANE_RETURN_IF_ERROR(source::create_watch_table(connection));
  CORVANE_RETURN_IF_ERROR(knowledge::create_table(connection));
  CORVANE_RETURN_IF_ERROR(plan::create_tables(connection));
  CORVANE_RETURN_IF_ERROR(workflow::runs::create_run_table(connection));
  CORVANE_RETURN_IF_ERROR(workflow::audit::create_audit_table(connection));
  CORVANE_RETURN_IF_ERROR(lessons::create_table(connection));
  return graph::create_graph_tables(connection);
}

infra::Result<std::shared_ptr<infra::storage::sqlite::Database>> open_database(
    const std::string& path, infra::storage::sqlite::DatabaseOptions options) {
  CORVANE_ASSIGN_OR_RETURN(auto database, infra::storage::sqlite::Database::open(path, options));
  // The handle is returned only after init succeeds; otherwise the caller gets the error and no
  // database.
  CORVANE_RETURN_IF_ERROR(database->init(create_tables));
  return database;
}

}  // namespace feature

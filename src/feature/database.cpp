#include "feature/database.h"

#include "feature/graph/store.h"

namespace infra::storage::sqlite {

const std::string_view kSchemaSql = R"sql(
CREATE TABLE IF NOT EXISTS schemas (
    id TEXT PRIMARY KEY,
    kind TEXT NOT NULL,
    name TEXT NOT NULL,
    data TEXT NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_schemas_kind ON schemas(kind);

CREATE TABLE IF NOT EXISTS preferences (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS source_watches (
    id TEXT PRIMARY KEY,
    path TEXT NOT NULL,
    patterns TEXT NOT NULL,
    created_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS task_documents (
    task_id TEXT PRIMARY KEY,
    file_path TEXT NOT NULL,
    content TEXT NOT NULL,
    updated_at TEXT NOT NULL
);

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

CREATE TABLE IF NOT EXISTS agent_lessons (
    id TEXT PRIMARY KEY,
    agent_id TEXT,
    workflow_id TEXT,
    task_id TEXT,
    text TEXT NOT NULL,
    embedding TEXT NOT NULL,
    created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_agent_lessons_agent_id ON agent_lessons(agent_id);
)sql";

Status init(Connection& connection) {
  CORVANE_RETURN_IF_ERROR(connection.exec_batch(kSchemaSql));
  return feature::graph::create_graph_tables(connection);
}

}  // namespace infra::storage::sqlite

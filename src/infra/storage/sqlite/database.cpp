#include "infra/storage/sqlite/database.h"

#include <atomic>

#include <fmt/format.h>

#include "feature/graph/store.h"
#include "infra/codec/time.h"
#include "feature/workflow/audit_store.h"
#include "feature/database.h"
#include "feature/knowledge/task_documents.h"
#include "feature/lessons/store.h"
#include "feature/plan/store.h"
#include "feature/schema/store.h"
#include "feature/workflow/run_store.h"

namespace infra::storage::sqlite {
namespace {

// Numbers the frames, so that a failure text tells one failed call from another.
std::atomic<std::uint64_t> next_task{1};

// The writer's level while a database without a table gets its WAL and its schema, and the
// usual level (that of kConnectionPragmas) after.
constexpr std::string_view kUnsynced = "PRAGMA synchronous=OFF;";
constexpr std::string_view kSynced = "PRAGMA synchronous=NORMAL;";

Result<bool> has_no_table(Connection& connection) {
  CORVANE_ASSIGN_OR_RETURN(Statement count, connection.prepare("SELECT count(*) FROM sqlite_master"));
  CORVANE_ASSIGN_OR_RETURN(bool row, count.step());
  if (!row) return AppError::storage("sqlite_master gave no row");
  CORVANE_ASSIGN_OR_RETURN(std::int64_t tables, count.int64(0));
  return tables == 0;
}

}  // namespace

std::string panic_text(const char* message) {
  const auto task = next_task.fetch_add(1, std::memory_order_relaxed);
  if (message == nullptr) return fmt::format("task {} panicked", task);
  return fmt::format("task {} panicked with message \"{}\"", task, message);
}

Result<std::shared_ptr<SqliteProvider>> SqliteProvider::open(const std::string& path,
                                                             SqliteOptions options) {
  CORVANE_ASSIGN_OR_RETURN(auto writer, Connection::open(path));
  // A database without a table holds nothing a crash could lose, so its switch to WAL and
  // its schema are written without disk syncs: on a first start those syncs took longer than
  // all the rest. init() sets the usual level once the schema stands.
  CORVANE_ASSIGN_OR_RETURN(bool fresh, has_no_table(*writer));
  // Once before the settings, for their switch to WAL; once after, as they set the usual level.
  if (fresh) CORVANE_RETURN_IF_ERROR(writer->exec_batch(kUnsynced));
  CORVANE_RETURN_IF_ERROR(apply_pragmas(*writer));
  if (fresh) CORVANE_RETURN_IF_ERROR(writer->exec_batch(kUnsynced));
  CORVANE_ASSIGN_OR_RETURN(auto pool,
                           ReaderPool::open(path, options.readers, options.pool_build_wait));
  auto provider = std::shared_ptr<SqliteProvider>(
      new SqliteProvider(std::move(writer), std::move(pool), options));
  provider->unsynced_ = fresh;
  return provider;
}

Status SqliteProvider::init() {
  return with_writer([this](Connection& conn) -> Status {
    Status created = sqlite::init(conn);
    if (!unsynced_) return created;
    Status restored = conn.exec_batch(kSynced);
    if (restored.ok()) unsynced_ = false;
    if (!created.ok()) return created;
    return restored;
  });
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
  CORVANE_ASSIGN_OR_RETURN(
      nlohmann::json preferences,
      with_reader([](Connection& conn) { return sqlite::load_preferences(conn); }));
  nlohmann::json schema_values = nlohmann::json::array();
  for (const auto& record : schemas) schema_values.push_back(codec::encode_json(record));
  nlohmann::json document;
  document["version"] = "1.0";
  document["exported_at"] = codec::now_rfc3339();
  document["schemas"] = std::move(schema_values);
  document["preferences"] = std::move(preferences);
  return document;
}

Status SqliteProvider::upsert_task_document(const TaskDocument& document) {
  return with_writer([&](Connection& conn) { return sqlite::upsert_task_document(conn, document); });
}

Result<std::optional<TaskDocument>> SqliteProvider::get_task_document(std::string_view task_id) {
  return with_reader([&](Connection& conn) { return sqlite::get_task_document(conn, task_id); });
}

Result<bool> SqliteProvider::delete_task_document(std::string_view task_id) {
  return with_writer([&](Connection& conn) { return sqlite::delete_task_document(conn, task_id); });
}

Result<std::vector<std::string>> SqliteProvider::list_task_ids() {
  return with_reader([](Connection& conn) { return sqlite::list_task_ids(conn); });
}

Status SqliteProvider::upsert_developer_plan(const DeveloperPlan& plan) {
  return with_writer([&](Connection& conn) { return sqlite::upsert_developer_plan(conn, plan); });
}

Result<std::optional<DeveloperPlan>> SqliteProvider::get_developer_plan(std::string_view task_id) {
  return with_reader([&](Connection& conn) { return sqlite::get_developer_plan(conn, task_id); });
}

Status SqliteProvider::upsert_manifest(const Manifest& manifest) {
  return with_writer([&](Connection& conn) { return sqlite::upsert_manifest(conn, manifest); });
}

Result<std::optional<Manifest>> SqliteProvider::get_manifest(std::string_view task_id) {
  return with_reader([&](Connection& conn) { return sqlite::get_manifest(conn, task_id); });
}

Result<std::vector<Manifest>> SqliteProvider::list_manifests(std::uint64_t limit) {
  return with_reader([&](Connection& conn) { return sqlite::list_manifests(conn, limit); });
}

Status SqliteProvider::checkpoint_database() {
  return with_writer([](Connection& conn) { return sqlite::checkpoint_database(conn); });
}

Status SqliteProvider::upsert_graph(const feature::graph::CodeGraph& graph) {
  return with_writer([&](Connection& conn) { return feature::graph::upsert_graph(conn, graph); });
}

Result<feature::graph::CodeGraph> SqliteProvider::load_full_graph() {
  return with_reader([](Connection& conn) { return feature::graph::load_full_graph(conn); });
}

Result<std::optional<feature::graph::GraphMeta>> SqliteProvider::get_graph_meta() {
  return with_reader([](Connection& conn) { return feature::graph::load_graph_meta(conn); });
}

Status SqliteProvider::clear_graph() {
  return with_writer([](Connection& conn) { return feature::graph::clear_graph(conn); });
}

Status SqliteProvider::upsert_workflow_run(const WorkflowRun& run) {
  return with_writer([&](Connection& conn) { return sqlite::upsert_workflow_run(conn, run); });
}

Result<std::optional<WorkflowRun>> SqliteProvider::get_workflow_run(std::string_view id) {
  return with_reader([&](Connection& conn) { return sqlite::get_workflow_run(conn, id); });
}

Result<bool> SqliteProvider::delete_workflow_run(std::string_view id) {
  return with_writer([&](Connection& conn) { return sqlite::delete_workflow_run(conn, id); });
}

Result<std::vector<WorkflowRun>> SqliteProvider::list_workflow_runs(
    std::optional<std::string_view> workflow_id, std::int64_t limit) {
  return with_reader(
      [&](Connection& conn) { return sqlite::list_workflow_runs(conn, workflow_id, limit); });
}

Status SqliteProvider::insert_outbound_audit(std::string_view run_id, std::int64_t step_index,
                                             std::string_view node_id, std::string_view agent_id,
                                             std::string_view model, bool use_cloud,
                                             std::string_view masked_payload,
                                             std::string_view replacement_map) {
  return with_writer([&](Connection& conn) {
    return sqlite::insert_outbound_audit(conn, run_id, step_index, node_id, agent_id, model,
                                         use_cloud, masked_payload, replacement_map);
  });
}

Result<std::vector<OutboundAuditRecord>> SqliteProvider::list_outbound_audit(
    std::string_view run_id) {
  return with_reader([&](Connection& conn) { return sqlite::list_outbound_audit(conn, run_id); });
}

Status SqliteProvider::upsert_agent_lesson(const AgentLesson& lesson) {
  return with_writer([&](Connection& conn) { return sqlite::upsert_agent_lesson(conn, lesson); });
}

Result<std::vector<AgentLesson>> SqliteProvider::list_agent_lessons(
    std::optional<std::string_view> agent_id, std::optional<std::string_view> task_id,
    std::int64_t limit) {
  return with_reader([&](Connection& conn) {
    return sqlite::list_agent_lessons(conn, agent_id, task_id, limit);
  });
}

}  // namespace infra::storage::sqlite

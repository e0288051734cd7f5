#pragma once
// SqliteProvider: the StorageProvider over one SQLite file in WAL mode. One writer connection
// behind a mutex serves every write, one at a time; a pool of three reader connections serves
// the reads, which go on beside a running write and see the last committed state.

#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

#include "infra/storage/provider.h"
#include "infra/storage/sqlite/connection.h"
#include "infra/storage/sqlite/pool.h"

namespace infra::storage::sqlite {

struct SqliteOptions {
  std::size_t readers = 3;
  // Longest wait for a free reader connection, and for the pool's connections to open.
  std::chrono::milliseconds reader_wait{std::chrono::seconds(30)};
  std::chrono::milliseconds pool_build_wait{std::chrono::seconds(30)};
};

// The text of a frame whose function ended with an exception: "task N panicked", with the
// exception's message in quotes when it has one.
std::string panic_text(const char* message);

class SqliteProvider final : public StorageProvider {
 public:
  // Opens the writer connection (creating the file when absent) with the connection settings,
  // then the reader pool. Creates no table: that is init(). A database without a table is
  // written without disk syncs until init() has made the schema.
  static Result<std::shared_ptr<SqliteProvider>> open(const std::string& path,
                                                      SqliteOptions options = {});

  SqliteProvider(const SqliteProvider&) = delete;
  SqliteProvider& operator=(const SqliteProvider&) = delete;

  // Runs f(Connection&) -> Result<T> on a reader connection, waiting for a free one. The
  // connection goes back to the pool whatever f does.
  template <class F>
  auto with_reader(F&& f) -> std::invoke_result_t<F&, Connection&> {
    auto lease = pool_->acquire(options_.reader_wait);
    if (!lease.ok()) return std::move(lease).error();
    return guarded(lease->connection(), f);
  }

  // Runs f(Connection&) -> Result<T> on the writer connection under the writer mutex. An
  // exception escaping f rolls back any transaction f left open and becomes a Storage error;
  // the writer stays usable for the next write.
  template <class F>
  auto with_writer(F&& f) -> std::invoke_result_t<F&, Connection&> {
    std::lock_guard lock(writer_mutex_);
    return guarded(*writer_, f);
  }

  Status init() override;

  Status put_schema(const SchemaRecord& record) override;
  Result<std::optional<SchemaRecord>> get_schema(std::string_view id) override;
  Result<std::vector<SchemaRecord>> list_schemas(std::optional<std::string_view> kind) override;
  Result<bool> delete_schema(std::string_view id) override;
  Result<std::optional<nlohmann::json>> get_preference(std::string_view key) override;
  Status set_preference(std::string_view key, const nlohmann::json& value) override;
  Result<nlohmann::json> export_all() override;

  Status upsert_task_document(const feature::knowledge::TaskDocument& document) override;
  Result<std::optional<feature::knowledge::TaskDocument>> get_task_document(
      std::string_view task_id) override;
  Result<bool> delete_task_document(std::string_view task_id) override;
  Result<std::vector<std::string>> list_task_ids() override;

  Status upsert_developer_plan(const feature::plan::DeveloperPlan& plan) override;
  Result<std::optional<feature::plan::DeveloperPlan>> get_developer_plan(
      std::string_view task_id) override;
  Status upsert_manifest(const feature::plan::Manifest& manifest) override;
  Result<std::optional<feature::plan::Manifest>> get_manifest(std::string_view task_id) override;
  Result<std::vector<feature::plan::Manifest>> list_manifests(std::uint64_t limit) override;
  Status checkpoint_database() override;

  Status upsert_graph(const feature::graph::CodeGraph& graph) override;
  Result<feature::graph::CodeGraph> load_full_graph() override;
  Result<std::optional<feature::graph::GraphMeta>> get_graph_meta() override;
  Status clear_graph() override;

  Status upsert_workflow_run(const feature::workflow::WorkflowRun& run) override;
  Result<std::optional<feature::workflow::WorkflowRun>> get_workflow_run(
      std::string_view id) override;
  Result<bool> delete_workflow_run(std::string_view id) override;
  Result<std::vector<feature::workflow::WorkflowRun>> list_workflow_runs(
      std::optional<std::string_view> workflow_id, std::int64_t limit) override;

  Status insert_outbound_audit(std::string_view run_id, std::int64_t step_index,
                               std::string_view node_id, std::string_view agent_id,
                               std::string_view model, bool use_cloud,
                               std::string_view masked_payload,
                               std::string_view replacement_map) override;
  Result<std::vector<OutboundAuditRecord>> list_outbound_audit(std::string_view run_id) override;

  Status upsert_agent_lesson(const feature::lessons::AgentLesson& lesson) override;
  Result<std::vector<feature::lessons::AgentLesson>> list_agent_lessons(
      std::optional<std::string_view> agent_id, std::optional<std::string_view> task_id,
      std::int64_t limit) override;

 private:
  SqliteProvider(std::unique_ptr<Connection> writer, std::unique_ptr<ReaderPool> pool,
                 SqliteOptions options)
      : writer_(std::move(writer)), pool_(std::move(pool)), options_(options) {}

  template <class F>
  static auto guarded(Connection& connection, F& f) -> std::invoke_result_t<F&, Connection&> {
    try {
      return f(connection);
    } catch (const std::exception& e) {
      connection.rollback_quietly();
      return AppError::storage(panic_text(e.what()));
    } catch (...) {
      connection.rollback_quietly();
      return AppError::storage(panic_text(nullptr));
    }
  }

  std::mutex writer_mutex_;
  std::unique_ptr<Connection> writer_;  // guarded by writer_mutex_
  // The writer runs without disk syncs until init() made the schema of a new database.
  bool unsynced_ = false;  // guarded by writer_mutex_
  std::unique_ptr<ReaderPool> pool_;
  SqliteOptions options_;
};

}  // namespace infra::storage::sqlite

#pragma once
// A storage provider for engine tests: a real database underneath, whose run upserts can be made
// to fail (the database's other operations pass straight through).

#include <atomic>
#include <memory>
#include <string>

#include "infra/storage/provider.h"
#include "infra/storage/sqlite/database.h"

namespace engine_testing {

using namespace infra;
using namespace infra::storage;

class RunStoreSwitch final : public StorageProvider {
 public:
  explicit RunStoreSwitch(std::shared_ptr<StorageProvider> inner) : inner_(std::move(inner)) {}

  // From now on every run upsert fails with Storage "disk full" (or passes again).
  void fail_run_upserts(bool fail) { fail_.store(fail); }
  int run_upserts() const { return upserts_.load(); }

  Status upsert_workflow_run(const feature::workflow::WorkflowRun& run) override {
    ++upserts_;
    if (fail_.load()) return AppError::storage("disk full");
    return inner_->upsert_workflow_run(run);
  }
  Status init() override {
    return inner_->init();
  }
  Status put_schema(const SchemaRecord& record) override {
    return inner_->put_schema(record);
  }
  Result<std::optional<SchemaRecord>> get_schema(std::string_view id) override {
    return inner_->get_schema(id);
  }
  Result<std::vector<SchemaRecord>> list_schemas(std::optional<std::string_view> kind) override {
    return inner_->list_schemas(kind);
  }
  Result<bool> delete_schema(std::string_view id) override {
    return inner_->delete_schema(id);
  }
  Result<std::optional<nlohmann::json>> get_preference(std::string_view key) override {
    return inner_->get_preference(key);
  }
  Status set_preference(std::string_view key, const nlohmann::json& value) override {
    return inner_->set_preference(key, value);
  }
  Result<nlohmann::json> export_all() override {
    return inner_->export_all();
  }
  Status upsert_task_document(const feature::knowledge::TaskDocument& document) override {
    return inner_->upsert_task_document(document);
  }
  Result<std::optional<feature::knowledge::TaskDocument>> get_task_document(std::string_view task_id) override {
    return inner_->get_task_document(task_id);
  }
  Result<bool> delete_task_document(std::string_view task_id) override {
    return inner_->delete_task_document(task_id);
  }
  Result<std::vector<std::string>> list_task_ids() override {
    return inner_->list_task_ids();
  }
  Status upsert_developer_plan(const feature::plan::DeveloperPlan& plan) override {
    return inner_->upsert_developer_plan(plan);
  }
  Result<std::optional<feature::plan::DeveloperPlan>> get_developer_plan(std::string_view task_id) override {
    return inner_->get_developer_plan(task_id);
  }
  Status upsert_manifest(const feature::plan::Manifest& manifest) override {
    return inner_->upsert_manifest(manifest);
  }
  Result<std::optional<feature::plan::Manifest>> get_manifest(std::string_view task_id) override {
    return inner_->get_manifest(task_id);
  }
  Result<std::vector<feature::plan::Manifest>> list_manifests(std::uint64_t limit) override {
    return inner_->list_manifests(limit);
  }
  Status checkpoint_database() override {
    return inner_->checkpoint_database();
  }
  Status upsert_graph(const feature::graph::CodeGraph& graph) override {
    return inner_->upsert_graph(graph);
  }
  Result<feature::graph::CodeGraph> load_full_graph() override {
    return inner_->load_full_graph();
  }
  Result<std::optional<feature::graph::GraphMeta>> get_graph_meta() override {
    return inner_->get_graph_meta();
  }
  Status clear_graph() override {
    return inner_->clear_graph();
  }
  Result<std::optional<feature::workflow::WorkflowRun>> get_workflow_run(std::string_view id) override {
    return inner_->get_workflow_run(id);
  }
  Result<bool> delete_workflow_run(std::string_view id) override {
    return inner_->delete_workflow_run(id);
  }
  Result<std::vector<feature::workflow::WorkflowRun>> list_workflow_runs(std::optional<std::string_view> workflow_id, std::int64_t limit) override {
    return inner_->list_workflow_runs(workflow_id, limit);
  }
  Status insert_outbound_audit(std::string_view run_id, std::int64_t step_index, std::string_view node_id, std::string_view agent_id, std::string_view model, bool use_cloud, std::string_view masked_payload, std::string_view replacement_map) override {
    return inner_->insert_outbound_audit(run_id, step_index, node_id, agent_id, model, use_cloud, masked_payload, replacement_map);
  }
  Result<std::vector<OutboundAuditRecord>> list_outbound_audit(std::string_view run_id) override {
    return inner_->list_outbound_audit(run_id);
  }
  Status upsert_agent_lesson(const feature::lessons::AgentLesson& lesson) override {
    return inner_->upsert_agent_lesson(lesson);
  }
  Result<std::vector<feature::lessons::AgentLesson>> list_agent_lessons(std::optional<std::string_view> agent_id, std::optional<std::string_view> task_id, std::int64_t limit) override {
    return inner_->list_agent_lessons(agent_id, task_id, limit);
  }

 private:
  std::shared_ptr<StorageProvider> inner_;
  std::atomic<bool> fail_{false};
  std::atomic<int> upserts_{0};
};

}  // namespace engine_testing

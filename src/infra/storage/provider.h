#pragma once
// StorageProvider: everything the sidecar keeps across restarts, behind one interface.
//
// The operations are synchronous. They are called from the work threads that run commands and
// stream producers, never from the HTTP I/O threads, so SQL never runs on a thread that serves
// connections and a slow write never stalls the server. Implementations are safe to call from
// many threads at once. Arguments are borrowed for the length of the call only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "feature/graph/model.h"
#include "feature/knowledge/store.h"
#include "feature/lessons/lesson.h"
#include "feature/plan/plan.h"
#include "feature/workflow/run.h"
#include "infra/result.h"
#include "feature/schema/schema.h"
#include "feature/workflow/outbound_audit.h"

namespace infra::storage {

class StorageProvider {
 public:
  virtual ~StorageProvider() = default;

  // Creates the schema when absent; run once at start-up, before any request is served.
  virtual Status init() = 0;

  // ---- schema documents ----
  // Inserts the record or replaces the one with its id, creation time included.
  virtual Status put_schema(const SchemaRecord& record) = 0;
  virtual Result<std::optional<SchemaRecord>> get_schema(std::string_view id) = 0;
  // All records, or those whose kind equals `kind` exactly; most recently updated first. One
  // row that does not decode fails the whole list.
  virtual Result<std::vector<SchemaRecord>> list_schemas(std::optional<std::string_view> kind) = 0;
  // True when a row was deleted.
  virtual Result<bool> delete_schema(std::string_view id) = 0;

  // ---- preferences: any JSON value under a text key ----
  // A stored text that is not JSON fails with InvalidParams.
  virtual Result<std::optional<nlohmann::json>> get_preference(std::string_view key) = 0;
  virtual Status set_preference(std::string_view key, const nlohmann::json& value) = 0;

  // {"exported_at", "preferences", "schemas", "version"}: every schema, newest first, and every
  // preference whose value parses. Schemas and preferences are read apart, not as one snapshot.
  virtual Result<nlohmann::json> export_all() = 0;

  // ---- task documents: one per task id ----
  virtual Status upsert_task_document(const feature::knowledge::TaskDocument& document) = 0;
  virtual Result<std::optional<feature::knowledge::TaskDocument>> get_task_document(
      std::string_view task_id) = 0;
  virtual Result<bool> delete_task_document(std::string_view task_id) = 0;
  // Ascending in byte order.
  virtual Result<std::vector<std::string>> list_task_ids() = 0;

  // The knowledge folder's path, kept as the preference "knowledge_base_path". A stored value
  // that is not a JSON string reads as absent.
  Result<std::optional<std::string>> get_knowledge_base_path();
  Status set_knowledge_base_path(std::string_view path);

  // ---- developer plans and manifests: one per task id, the later write wins ----
  virtual Status upsert_developer_plan(const feature::plan::DeveloperPlan& plan) = 0;
  virtual Result<std::optional<feature::plan::DeveloperPlan>> get_developer_plan(
      std::string_view task_id) = 0;
  virtual Status upsert_manifest(const feature::plan::Manifest& manifest) = 0;
  virtual Result<std::optional<feature::plan::Manifest>> get_manifest(
      std::string_view task_id) = 0;
  // Newest first; the limit is clamped to 1..100.
  virtual Result<std::vector<feature::plan::Manifest>> list_manifests(std::uint64_t limit) = 0;
  // Copies the write-ahead log into the database file.
  virtual Status checkpoint_database() = 0;

  // ---- the code graph: one per database ----
  // Replaces the stored graph whole; a failure leaves the previous one in place.
  virtual Status upsert_graph(const feature::graph::CodeGraph& graph) = 0;
  // An empty graph when none is stored.
  virtual Result<feature::graph::CodeGraph> load_full_graph() = 0;
  virtual Result<std::optional<feature::graph::GraphMeta>> get_graph_meta() = 0;
  virtual Status clear_graph() = 0;

  // ---- workflow runs ----
  virtual Status upsert_workflow_run(const feature::workflow::WorkflowRun& run) = 0;
  virtual Result<std::optional<feature::workflow::WorkflowRun>> get_workflow_run(
      std::string_view id) = 0;
  // Deletes the run and its audit rows together; true when the run row was deleted.
  virtual Result<bool> delete_workflow_run(std::string_view id) = 0;
  // Newest `updatedAt` first. `limit` is passed on unchanged: 0 lists none, a negative one all.
  virtual Result<std::vector<feature::workflow::WorkflowRun>> list_workflow_runs(
      std::optional<std::string_view> workflow_id, std::int64_t limit) = 0;

  // ---- outbound audit ----
  // Adds a row with a fresh id and the current time.
  virtual Status insert_outbound_audit(std::string_view run_id, std::int64_t step_index,
                                       std::string_view node_id, std::string_view agent_id,
                                       std::string_view model, bool use_cloud,
                                       std::string_view masked_payload,
                                       std::string_view replacement_map) = 0;
  // By ascending step index.
  virtual Result<std::vector<OutboundAuditRecord>> list_outbound_audit(
      std::string_view run_id) = 0;

  // ---- agent lessons ----
  virtual Status upsert_agent_lesson(const feature::lessons::AgentLesson& lesson) = 0;
  // Filtered by agent id when given, and by task id when given and not empty; newest first.
  // `limit` is passed on unchanged.
  virtual Result<std::vector<feature::lessons::AgentLesson>> list_agent_lessons(
      std::optional<std::string_view> agent_id, std::optional<std::string_view> task_id,
      std::int64_t limit) = 0;
};

}  // namespace infra::storage

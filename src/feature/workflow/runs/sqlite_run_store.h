#pragma once
// SqliteRunStore: the runs in the workflow_runs table of the shared database. A run is stored
// whole as JSON text in `content`, and a few of its fields are copied into columns for
// filtering and ordering. Everyone else reaches the runs through RunStore.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "feature/workflow/runs/run_store.h"
#include "infra/result.h"
#include "infra/storage/sqlite/database.h"

namespace feature::workflow::runs {

// Creates the workflow_runs table and its index, and workflow_run_folders (the runs folder of
// each run that has one), each only when absent.
infra::Status create_run_table(infra::storage::sqlite::Connection& conn);

class SqliteRunStore final : public RunStore {
 public:
  explicit SqliteRunStore(std::shared_ptr<infra::storage::sqlite::Database> db) : db_(std::move(db)) {}

  infra::Status upsert_run(const WorkflowRun& run) override;
  infra::Status upsert_run_text(const WorkflowRun& run, std::string_view content) override;
  infra::Result<bool> update_run(const WorkflowRun& run) override;
  infra::Result<bool> update_run_text(const WorkflowRun& run, std::string_view content) override;
  infra::Result<std::optional<WorkflowRun>> get_run(std::string_view id) override;
  infra::Result<bool> delete_run(std::string_view id) override;
  infra::Result<std::vector<WorkflowRun>> list_runs(std::optional<std::string_view> workflow_id,
                                                    std::int64_t limit) override;
  infra::Status remember_runs_folder(std::string_view run_id, std::string_view runs_dir) override;
  infra::Result<std::optional<std::string>> runs_folder(std::string_view run_id) override;
  infra::Result<std::vector<RunFolder>> runs_with_folders() override;

 private:
  std::shared_ptr<infra::storage::sqlite::Database> db_;
};

}  // namespace feature::workflow::runs

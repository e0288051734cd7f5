#pragma once
// RunStore: where the workflow runs are kept. The engine, the run commands and the MCP server
// reach the runs through it; engine tests decorate it to make writes fail.
//
// SqliteRunStore keeps them in the workflow_runs table of the shared database: a run is stored
// whole as JSON text in `content`, and a few of its fields are copied into columns for
// filtering and ordering.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "feature/workflow/run.h"
#include "infra/result.h"
#include "infra/storage/sqlite/database.h"

namespace feature::workflow {

class RunStore {
 public:
  virtual ~RunStore() = default;
  // Inserts the run or replaces the one with its id.
  virtual infra::Status upsert_run(const WorkflowRun& run) = 0;
  // As upsert_run, with `content` the run's compact text as encode_json_text(run) gives it: the
  // engine keeps that text piece by piece rather than encoding the whole run on every save.
  virtual infra::Status upsert_run_text(const WorkflowRun& run, std::string_view /*content*/) {
    return upsert_run(run);
  }
  // Replaces the stored run of that id; false, and nothing stored, when there is none: a run
  // saved again after another caller (another process, too) deleted it must stay deleted.
  virtual infra::Result<bool> update_run(const WorkflowRun& run) = 0;
  // As update_run, with `content` the run's compact text (as for upsert_run_text).
  virtual infra::Result<bool> update_run_text(const WorkflowRun& run, std::string_view /*content*/) {
    return update_run(run);
  }
  // A stored text that does not read is Storage "parse workflow run: ...".
  virtual infra::Result<std::optional<WorkflowRun>> get_run(std::string_view id) = 0;
  // Deletes the run and its audit rows together: either both go or neither. True when the run
  // row was deleted.
  virtual infra::Result<bool> delete_run(std::string_view id) = 0;
  // Newest `updatedAt` first. `limit` is passed on unchanged: 0 lists none, a negative one all.
  virtual infra::Result<std::vector<WorkflowRun>> list_runs(
      std::optional<std::string_view> workflow_id, std::int64_t limit) = 0;
};

// Creates the workflow_runs table and its index, each only when absent.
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

 private:
  std::shared_ptr<infra::storage::sqlite::Database> db_;
};

}  // namespace feature::workflow

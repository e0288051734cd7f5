#pragma once
// RunStore: where the workflow runs are kept. The engine, the run commands and the MCP server
// reach the runs through it; engine tests decorate it to make writes fail. The process keeps
// them in SQLite (feature/workflow/runs/sqlite_run_store.h), which only whoever builds the process
// context needs to know.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "feature/workflow/runs/run.h"
#include "infra/result.h"

namespace feature::workflow::runs {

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

  // Where a run's checkpoint lies: the runs folder it executed with, so that its row and its
  // checkpoint can be compared when it is read, or at start-up, with no runs folder named.
  // A store that keeps none answers none.
  virtual infra::Status remember_runs_folder(std::string_view /*run_id*/, std::string_view /*runs_dir*/) {
    return infra::ok_status();
  }
  virtual infra::Result<std::optional<std::string>> runs_folder(std::string_view /*run_id*/) {
    return std::optional<std::string>();
  }
  // Every stored run whose runs folder is known, with it and the run's stored status.
  struct RunFolder {
    std::string run_id;
    std::string runs_dir;
    std::string status;
  };
  virtual infra::Result<std::vector<RunFolder>> runs_with_folders() { return std::vector<RunFolder>(); }
};

}  // namespace feature::workflow::runs

#include "feature/workflow/run_history.h"

#include <algorithm>

#include "feature/workflow/checkpoint.h"
#include "feature/workflow/live_runs.h"
#include "feature/workflow/run_folder.h"
#include "feature/workflow/run_store.h"
#include "feature/workflow/trace.h"

namespace feature::workflow {

infra::Result<std::vector<WorkflowRun>> list_recent_runs(RunStore& runs,
                                                         const std::optional<std::string>& workflow_id,
                                                         std::optional<std::uint64_t> limit,
                                                         const std::optional<std::string>& runs_dir) {
  const std::uint64_t clamped =
      std::clamp<std::uint64_t>(limit.value_or(kDefaultRunListLimit), 1, kMaxRunListLimit);
  std::optional<std::string_view> id;
  if (workflow_id) id = *workflow_id;
  CORVANE_ASSIGN_OR_RETURN(std::vector<WorkflowRun> listed,
                           runs.list_runs(id, static_cast<std::int64_t>(clamped)));
  if (runs_dir) enrich_runs_with_checkpoints(listed, *runs_dir);
  return listed;
}

infra::Result<RunTrace> read_checked_run_trace(const std::filesystem::path& runs_dir,
                                               std::string_view run_id) {
  CORVANE_RETURN_IF_ERROR(check_run_id(run_id));
  return read_run_trace(runs_dir, run_id);
}

infra::Result<bool> delete_run_and_folder(const std::shared_ptr<RunStore>& runs, LiveRuns* live,
                                          std::string_view run_id,
                                          const std::optional<std::string>& runs_dir) {
  CORVANE_RETURN_IF_ERROR(check_run_id(run_id));
  std::optional<std::filesystem::path> folder;
  if (runs_dir) folder = *runs_dir;
  // The run's lock is held while its row and folder go, so that no completion of its
  // delegated step, no second delete and no execution elsewhere writes into it meanwhile.
  LiveRun held;
  if (live != nullptr &&
      live->stop_deleted(run_id, kDeleteWait) != LiveRuns::Stopped::StillClaimed) {
    CORVANE_ASSIGN_OR_RETURN(held, live->hold(std::string(run_id), folder));
  }
  // A run still executing here after the wait was marked deleted: it writes nothing more.
  CORVANE_ASSIGN_OR_RETURN(bool deleted, runs->delete_run(run_id));
  if (runs_dir) CORVANE_RETURN_IF_ERROR(remove_run_folder(run_dir(*runs_dir, run_id)));
  return deleted;
}

}  // namespace feature::workflow

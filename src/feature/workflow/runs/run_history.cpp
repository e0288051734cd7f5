#include "feature/workflow/runs/run_history.h"

#include <algorithm>

#include "feature/app_context.h"
#include "feature/workflow/runs/checkpoint.h"
#include "feature/workflow/runs/live_runs.h"
#include "feature/workflow/runs/reconcile.h"
#include "feature/workflow/runs/run_folder.h"
#include "feature/workflow/runs/run_store.h"
#include "feature/workflow/runs/trace.h"

namespace feature::workflow::runs {

infra::Result<std::vector<WorkflowRun>> list_recent_runs(const AppContext& app,
                                                         const std::optional<std::string>& workflow_id,
                                                         std::optional<std::uint64_t> limit,
                                                         const std::optional<std::string>& runs_dir) {
  const std::uint64_t clamped =
      std::clamp<std::uint64_t>(limit.value_or(kDefaultRunListLimit), 1, kMaxRunListLimit);
  std::optional<std::string_view> id;
  if (workflow_id) id = *workflow_id;
  CORVANE_ASSIGN_OR_RETURN(std::vector<WorkflowRun> listed,
                           app.runs().list_runs(id, static_cast<std::int64_t>(clamped)));
  reconcile_listed(app, listed);
  if (runs_dir) enrich_runs_with_checkpoints(listed, *runs_dir);
  return listed;
}

infra::Result<RunTrace> read_checked_run_trace(const std::filesystem::path& runs_dir,
                                               std::string_view run_id) {
  CORVANE_RETURN_IF_ERROR(check_run_id(run_id));
  return read_run_trace(runs_dir, run_id);
}

namespace {

// How often a delete takes the run folder away again when an entry a stopped run was writing
// landed while it was being removed.
constexpr int kRemoveTries = 3;

}  // namespace

infra::Result<bool> delete_run_and_folder(const AppContext& app, std::string_view run_id,
                                          const std::optional<std::string>& runs_dir) {
  CORVANE_RETURN_IF_ERROR(check_run_id(run_id));
  std::optional<std::filesystem::path> folder;
  if (runs_dir) folder = *runs_dir;
  const std::string id(run_id);
  // The run's lock (a hold) is held while its row and folder go, so that no completion of its
  // delegated step, no second delete and no execution elsewhere writes into it meanwhile. An
  // execution here holds it already: it is marked instead, and writes nothing from its next
  // write on.
  LiveRun held;
  bool executing = false;
  for (int tries = 0; tries < 2 && !executing; ++tries) {
    executing = app.live_runs().stop_deleted(id);
    if (executing) break;
    auto hold = app.live_runs().hold(id, folder, kHoldWait, std::chrono::milliseconds(0));
    if (hold.ok()) {
      held = std::move(*hold);
      break;
    }
    // Claimed here between the two looks: marked on the next.
    if (!app.live_runs().executing(id)) return std::move(hold).error();
  }
  // A write of the run under way ends first; every later one finds the run marked deleted.
  const CheckpointLock guard = lock_checkpoint(app.checkpoint_locks(), id);
  CORVANE_ASSIGN_OR_RETURN(bool deleted, app.runs().delete_run(run_id));
  if (runs_dir) {
    const std::filesystem::path dir = run_dir(*runs_dir, run_id);
    infra::Status removed = remove_run_folder(dir);
    for (int tries = 1; !removed.ok() && executing && tries < kRemoveTries; ++tries) removed = remove_run_folder(dir);
    CORVANE_RETURN_IF_ERROR(removed);
  }
  return deleted;
}

}  // namespace feature::workflow::runs

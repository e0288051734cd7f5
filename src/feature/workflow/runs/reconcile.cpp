#include "feature/workflow/runs/reconcile.h"

#include <utility>

#include "feature/app_context.h"
#include "feature/workflow/best_effort.h"
#include "feature/workflow/runs/artifacts.h"
#include "feature/workflow/runs/checkpoint.h"
#include "feature/workflow/runs/live_runs.h"
#include "feature/workflow/runs/row_catch_up.h"
#include "feature/workflow/runs/run_folder.h"
#include "feature/workflow/runs/run_store.h"
#include "infra/codec/paths.h"
#include "infra/codec/time.h"
#include "infra/log.h"

namespace feature::workflow::runs {

namespace fs = std::filesystem;

namespace {

bool agrees(const WorkflowRun& row, const WorkflowCheckpoint& checkpoint) {
  return row.status == checkpoint.status && row.steps == checkpoint.completed_steps;
}

// A completed run's folder as its completion leaves it, when a crash came between its stored
// row and the end of its folder's records: the final output and the manifest, then no
// checkpoint (its mark last).
void finish_completed_folder(const AppContext& app, const fs::path& runs_dir, const WorkflowRun& run) {
  if (!has_checkpoint(runs_dir, run.id) && !checkpoint_ahead(runs_dir, run.id)) return;
  std::optional<std::string> final_path = manifest_final_output(runs_dir, run.id);
  if (!final_path) {
    const std::string_view last =
        !run.steps.empty() && run.steps.back().output ? std::string_view(*run.steps.back().output)
                                                      : std::string_view();
    final_path = pptx_final_output(last);
    if (!final_path && !last.empty()) {
      auto written = write_final_output(runs_dir, run.id, last);
      warn_if_failed(written, "final output not written", run.id);
      if (written.ok()) final_path = std::move(*written);
    }
  }
  warn_if_failed(refresh_manifest(runs_dir, run, std::move(final_path)), "run manifest not written", run.id);
  warn_if_failed(delete_checkpoint(app.checkpoint_locks(), runs_dir, run.id), "checkpoint not deleted", run.id);
  infra::log::info("completed run's checkpoint removed", {{"runId", run.id}});
}

// The row settled as `status` without a checkpoint to follow (a run without a runs folder, or
// one stopped before its first save), and its manifest with it.
Reconciled settle_row(const AppContext& app, Reconciled out, RunStatus status, bool write_row,
                      const std::optional<fs::path>& runs_dir) {
  out.run->status = status;
  out.run->updated_at = infra::codec::now_rfc3339();
  if (!write_row) {
    out.stored = false;
    return out;
  }
  auto replaced = app.runs().update_run(*out.run);
  out.stored = replaced.ok();
  if (replaced.ok() && !*replaced) out.run.reset();
  if (out.run && out.stored && runs_dir) {
    warn_if_failed(refresh_manifest(*runs_dir, *out.run), "run manifest not written", out.run->id);
  }
  return out;
}

std::optional<fs::path> known_folder(const AppContext& app, std::string_view run_id) {
  auto folder = app.runs().runs_folder(run_id);
  if (!folder.ok()) {
    infra::log::warn("runs folder of the run unreadable",
                     {{"runId", run_id}, {"error", folder.error().display()}});
    return std::nullopt;
  }
  return infra::codec::decode_path(*folder);
}

// Holds the run (never waiting for one that executes or is held) and reconciles it; a row the
// database refuses is handed to the background. A run that cannot be held is given as read.
Reconciled reconcile_unless_busy(const AppContext& app, const std::string& run_id,
                                 const std::optional<fs::path>& runs_dir, std::optional<WorkflowRun> row) {
  auto held = app.live_runs().hold(run_id, runs_dir, std::chrono::milliseconds(0), std::chrono::milliseconds(0));
  if (!held.ok()) return Reconciled{std::move(row), true};
  // Read again under the hold: the run may have moved on since.
  if (auto again = app.runs().get_run(run_id); again.ok()) row = std::move(*again);
  // Only a run whose folder lock this hold took is known to execute nowhere.
  const std::optional<RunStatus> settle_as =
      held->folder_locked() ? std::optional<RunStatus>(RunStatus::Paused) : std::nullopt;
  Reconciled out = reconcile_held(app, run_id, runs_dir, std::move(row), settle_as);
  if (!out.stored) catch_up_later(app, run_id, runs_dir, settle_as);
  return out;
}

}  // namespace

Reconciled reconcile_held(const AppContext& app, const std::string& run_id,
                          const std::optional<fs::path>& runs_dir, std::optional<WorkflowRun> row,
                          std::optional<RunStatus> settle_as, bool write_row) {
  Reconciled out{std::move(row), true};
  const bool running = out.run && out.run->status == RunStatus::Running;
  if (!runs_dir || !check_run_id(run_id).ok()) {
    if (running && settle_as) return settle_row(app, std::move(out), *settle_as, write_row, std::nullopt);
    return out;
  }
  const fs::path& dir = *runs_dir;
  // Kept in order with the run's other checkpoint writes and with a delete.
  const CheckpointLock guard = lock_checkpoint(app.checkpoint_locks(), run_id);
  if (out.run && out.run->status == RunStatus::Completed) {
    finish_completed_folder(app, dir, *out.run);
    return out;
  }
  bool ahead = checkpoint_ahead(dir, run_id);
  auto loaded = load_checkpoint(dir, run_id);
  if (!loaded.ok()) {
    infra::log::warn("checkpoint unreadable; the run is left as stored",
                     {{"runId", run_id}, {"error", loaded.error().display()}});
    return out;
  }
  std::optional<WorkflowCheckpoint>& checkpoint = *loaded;
  if (checkpoint && checkpoint->run_id != run_id) {
    // A folder copied by hand: nothing of another run's checkpoint is taken.
    infra::log::warn("checkpoint of another run; the run is left as stored",
                     {{"runId", run_id}, {"checkpointRunId", checkpoint->run_id}});
    return out;
  }
  if (!checkpoint) {
    if (ahead) warn_if_failed(row_caught_up(app.checkpoint_locks(), dir, run_id), "checkpoint mark not removed", run_id);
    if (running && settle_as) return settle_row(app, std::move(out), *settle_as, write_row, runs_dir);
    return out;
  }
  if (checkpoint->status == RunStatus::Running && settle_as) {
    checkpoint->status = *settle_as;
    checkpoint->updated_at = infra::codec::now_rfc3339();
    if (auto written = write_checkpoint_ahead(app.checkpoint_locks(), dir, *checkpoint); !written.ok()) {
      warn_if_failed(written, "stopped run's checkpoint not settled", run_id);
      return out;
    }
    ahead = true;
  }
  if (!out.run) {
    // No row to follow: deleted without its folder, or never stored.
    if (ahead) warn_if_failed(row_caught_up(app.checkpoint_locks(), dir, run_id), "checkpoint mark not removed", run_id);
    return out;
  }
  if (agrees(*out.run, *checkpoint)) {
    if (ahead) warn_if_failed(row_caught_up(app.checkpoint_locks(), dir, run_id), "checkpoint mark not removed", run_id);
    return out;
  }
  WorkflowRun followed = *out.run;
  followed.status = checkpoint->status;
  followed.steps = std::move(checkpoint->completed_steps);
  followed.updated_at = checkpoint->updated_at;
  checkpoint.reset();
  if (!write_row) return Reconciled{std::move(followed), false};
  auto replaced = app.runs().update_run(followed);
  if (!replaced.ok()) {
    infra::log::warn("run's row not caught up with its checkpoint yet",
                     {{"runId", run_id}, {"error", replaced.error().display()}});
    return Reconciled{std::move(followed), false};
  }
  warn_if_failed(row_caught_up(app.checkpoint_locks(), dir, run_id), "checkpoint mark not removed", run_id);
  // A row deleted meanwhile stays deleted.
  if (!*replaced) return Reconciled{std::nullopt, true};
  warn_if_failed(refresh_manifest(dir, followed), "run manifest not written", run_id);
  infra::log::info("run's row caught up with its checkpoint",
                   {{"runId", run_id}, {"status", std::string(followed.status.text())}});
  return Reconciled{std::move(followed), true};
}

bool may_disagree(const WorkflowRun& row, const std::optional<fs::path>& runs_dir) {
  if (row.status == RunStatus::Running) return true;
  if (!runs_dir) return false;
  if (checkpoint_ahead(*runs_dir, row.id)) return true;
  return row.status == RunStatus::Completed && has_checkpoint(*runs_dir, row.id);
}

infra::Result<std::optional<WorkflowRun>> read_run(const AppContext& app, std::string_view run_id) {
  CORVANE_ASSIGN_OR_RETURN(std::optional<WorkflowRun> row, app.runs().get_run(run_id));
  if (!row) return row;
  const std::optional<fs::path> folder = known_folder(app, run_id);
  if (!may_disagree(*row, folder)) return row;
  return reconcile_unless_busy(app, std::string(run_id), folder, std::move(row)).run;
}

void reconcile_listed(const AppContext& app, std::vector<WorkflowRun>& runs) {
  for (WorkflowRun& run : runs) {
    const std::optional<fs::path> folder = known_folder(app, run.id);
    if (!may_disagree(run, folder)) continue;
    Reconciled out = reconcile_unless_busy(app, run.id, folder, run);
    if (out.run) run = std::move(*out.run);
  }
}

void reconcile_at_start(const AppContext& app) {
  auto known = app.runs().runs_with_folders();
  if (!known.ok()) {
    infra::log::warn("runs not reconciled at start-up", {{"error", known.error().display()}});
    return;
  }
  std::size_t looked = 0;
  for (const RunStore::RunFolder& entry : *known) {
    const fs::path folder = infra::codec::decode_path(entry.runs_dir);
    const AnyRunStatus status = AnyRunStatus::from_text(entry.status);
    // Told by the files and the stored status alone, so that the runs that agree are not read.
    const bool look = status == RunStatus::Running || checkpoint_ahead(folder, entry.run_id) ||
                      (status == RunStatus::Completed && has_checkpoint(folder, entry.run_id));
    if (!look) continue;
    auto row = app.runs().get_run(entry.run_id);
    if (!row.ok() || !*row) continue;
    ++looked;
    reconcile_unless_busy(app, entry.run_id, folder, std::move(*row));
  }
  infra::log::info("runs reconciled", {{"runs", known->size()}, {"checked", looked}});
}

void catch_up_later(const AppContext& app, const std::string& run_id, const std::optional<fs::path>& runs_dir,
                    std::optional<RunStatus> settle_as) {
  app.row_catch_up().add(run_id, [&app, run_id, runs_dir, settle_as]() -> bool {
    // A run that executes again stores itself.
    if (app.live_runs().executing(run_id)) return true;
    auto held = app.live_runs().hold(run_id, runs_dir, std::chrono::milliseconds(0), std::chrono::milliseconds(0));
    if (!held.ok()) return false;
    auto row = app.runs().get_run(run_id);
    if (!row.ok()) return false;
    return reconcile_held(app, run_id, runs_dir, std::move(*row), settle_as).stored;
  });
}

}  // namespace feature::workflow::runs

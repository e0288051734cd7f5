/*
 * Holds the state of one executing run and keeps its stored forms together: the checkpoint in the
 * runs folder, the database row and the manifest. A finished step is recorded, saved by save_step
 * (output file, checkpoint, row, manifest) and then counted by step_saved, before the position
 * moves. stored_ remembers what was last written, so that settle_stopped can bring checkpoint and
 * row into line after a stop. Writers take the run's write guard and look at deleted() under it.
 * Several call one another while holding the guard, so the lock must let the same thread take it
 * again.
 */
#include "feature/workflow/executor/run_session.h"

#include <algorithm>
#include <utility>

#include "feature/project_graph/project_graph.h"
#include "feature/workflow/best_effort.h"
#include "feature/workflow/definition/tool_command_table.h"
#include "feature/workflow/runs/artifacts.h"
#include "feature/workflow/runs/live_runs.h"
#include "feature/workflow/runs/reconcile.h"
#include "feature/workflow/runs/run_store.h"
#include "infra/codec/time.h"
#include "infra/log.h"

namespace feature::workflow::executor {

namespace fs = std::filesystem;

// Members are initialised in the order the class declares them, not the order here: order_ has to
// be declared before text_, which is built from it.
RunSession::RunSession(const ExecutionContext& ctx, const definition::WorkflowDefinition& definition,
                       std::vector<std::string> order, RunState state,
                       const infra::CallContext& call)
    : ctx_(ctx),
      definition_(definition),
      order_(std::move(order)),
      run_(std::move(state.run)),
      previous_output_(std::move(state.previous_output)),
      step_index_(state.step_index),
      loop_remaining_(state.resume.loop_remaining),
      resume_(std::move(state.resume)),
      skip_count_(state.skip_count),
      resume_at_(std::move(state.resume_at)),
      text_(order_),
      call_(call),
      run_stream_{call.cancel, call.events},
      closing_stream_{call.cancel, call.events},
      row_stored_(state.stored),
      stored_(std::move(state.found)) {
  bind_stream();
}

// The run stream ends with the stop token, while the closing stream stays for the last lines.
// Binding again replaces both wrappers, so the raw pointers have to be set again after the emplace
// calls.
void RunSession::bind_stream() {
  if (call_.events == nullptr) return;
  run_events_.emplace(call_.events->stopping_on(stop_.get_token()));
  closing_events_.emplace(call_.events->closing());
  run_stream_.events = &*run_events_;
  closing_stream_.events = &*closing_events_;
}

// Answers with no folder once the run is deleted, which is how the writers here are kept from
// putting files back. The empty value is static because a reference is returned.
const std::optional<fs::path>& RunSession::runs_dir() const {
  static const std::optional<fs::path> kNone;
  return deleted() ? kNone : ctx_.runs_dir;
}

std::string RunSession::project_graph_context(const std::optional<std::string>& project,
                                              std::stop_token stop) const {
  const project_graph::GraphifyServices services{app().supervisor(), app().extension_root(),
                                                 app().limits().runtime_probe};
  return project_graph::resolve_project_graph_context(services, ctx_.data_root, project, std::move(stop));
}

// The session takes over the live run's stop source, so a token taken earlier does not see that
// run's stop; the streams are bound anew for the same reason. The live run is borrowed and must
// stay alive while deleted() can be called.
void RunSession::attach(const runs::LiveRun& live) {
  live_ = &live;
  stop_ = live.stop_source();
  bind_stream();
}

void RunSession::set_status(RunStatus status) {
  run_.status = status;
  run_.updated_at = infra::codec::now_rfc3339();
}

// Moves the position alone: nothing is run or saved, so the step index stays.
bool RunSession::pass_over_skipped() {
  if (skip_count_ == 0) return false;
  --skip_count_;
  ++position_;
  return true;
}

// An MCP approval holds for one executed node. Left in place, it would also let a later node's
// call through.
void RunSession::spend_mcp_approval() {
  resume_.mcp_approved = false;
  resume_.mcp_arguments.reset();
  resume_.pending_mcp_call.reset();
}

// The reference points into run_.steps and ends when another step is added.
const runs::WorkflowStepRun& RunSession::record_step(runs::WorkflowStepRun step) {
  run_.steps.push_back(std::move(step));
  run_.updated_at = infra::codec::now_rfc3339();
  return run_.steps.back();
}

// Call it after save_step, which may have rewritten the step's output: the next node gets the text
// as saved. A step without output hands on an empty text.
void RunSession::step_saved() {
  previous_output_ = !run_.steps.empty() ? run_.steps.back().output.value_or("") : std::string();
  ++step_index_;
}

// The step index is not set back, so a node that runs again is saved under a new index.
void RunSession::jump_to(std::size_t index, std::optional<std::uint32_t> budget) {
  loop_remaining_ = budget;
  position_ = index;
}

// A deletion shows in two ways: an update found no row, or the live run was marked.
bool RunSession::deleted() const { return row_gone_ || (live_ != nullptr && live_->deleted()); }

// `count` is a number of steps, not an index: 2 compares with steps[1]. A missing output equals an
// empty text, and a count of 0 or past the end gives false.
bool is_last_output(const std::vector<runs::WorkflowStepRun>& steps, std::size_t count,
                    std::string_view previous) {
  if (count == 0 || count > steps.size()) return false;
  const std::optional<std::string>& output = steps[count - 1].output;
  return output ? *output == previous : previous.empty();
}

// Works on a copy, so a park changes the status in what is saved and not in the session's own run.
runs::WorkflowRun with_status(const runs::WorkflowRun& run, RunStatus status) {
  runs::WorkflowRun copy = run;
  copy.status = status;
  copy.updated_at = infra::codec::now_rfc3339();
  return copy;
}

runs::WorkflowCheckpoint RunSession::checkpoint(const runs::WorkflowRun& saved, std::uint64_t next_step_index,
                                          std::string_view previous,
                                          CheckpointExtras extras) const {
  runs::WorkflowCheckpoint checkpoint = checkpoint_head(saved, next_step_index, previous, std::move(extras));
  checkpoint.completed_steps = saved.steps;
  checkpoint.execution_order = order_;
  return checkpoint;
}

// Leaves out the steps and the execution order, so that the session can keep the result without a
// second copy of them.
runs::WorkflowCheckpoint RunSession::checkpoint_head(const runs::WorkflowRun& saved,
                                               std::uint64_t next_step_index,
                                               std::string_view previous,
                                               CheckpointExtras extras) const {
  runs::WorkflowCheckpoint checkpoint;
  checkpoint.run_id = saved.id;
  checkpoint.workflow_id = saved.workflow_id;
  checkpoint.next_step_index = next_step_index;
  // A node being waited for takes precedence over the last finished one. Its id is copied here
  // because it is moved out further down.
  if (extras.pending_node_id) {
    checkpoint.active_node_id = extras.pending_node_id;
  } else if (!saved.steps.empty()) {
    checkpoint.active_node_id = saved.steps.back().node_id;
  }
  checkpoint.initial_input = saved.initial_input;
  checkpoint.previous_output = std::string(previous);
  checkpoint.status = saved.status;
  checkpoint.updated_at = infra::codec::now_rfc3339();
  if (extras.approval_phase) checkpoint.approval_phase = *extras.approval_phase;
  checkpoint.pending_node_id = std::move(extras.pending_node_id);
  checkpoint.pending_mcp_call = std::move(extras.pending_mcp_call);
  checkpoint.loop_remaining = extras.loop_remaining;
  checkpoint.resume_at = std::move(extras.resume_at);
  return checkpoint;
}

runs::CheckpointLock RunSession::write_guard() const { return runs::lock_checkpoint(app().checkpoint_locks(), run_.id); }

// The checkpoint goes first: if the row is then refused, the newer state is on disk and the row
// can follow it, and if the checkpoint fails the row is left alone. A deleted run gives ok with
// nothing written, so ok does not prove that something was stored.
infra::Status RunSession::save(const runs::WorkflowRun& saved, std::uint64_t next_step_index,
                               std::string_view previous, CheckpointExtras extras) {
  // From the look at the mark to the row: a delete that marks the run meanwhile waits for it.
  const runs::CheckpointLock guard = write_guard();
  if (deleted()) return infra::ok_status();
  // Taken once, since store_run may find the row gone, after which runs_dir() is empty.
  const std::optional<fs::path> dir = runs_dir();
  if (dir) {
    CORVANE_RETURN_IF_ERROR(
        write_checkpoint_of(*dir, saved, next_step_index, previous, std::move(extras)));
  }
  infra::Status stored = store_run(saved);
  // Remembered so that settling a stop leaves a refused row to the background; the next row that
  // is stored clears it.
  row_behind_ = !stored.ok();
  if (!stored.ok() || !dir) return stored;
  // A row found gone has nothing to catch up with either.
  warn_if_failed(runs::row_caught_up(app().checkpoint_locks(), *dir, saved.id), "checkpoint mark not removed", run_.id);
  if (!folder_noted_ && !row_gone_) {
    const infra::Status noted =
        app().runs().remember_runs_folder(saved.id, fs::absolute(*dir).lexically_normal().native());
    warn_if_failed(noted, "runs folder not noted with the run", run_.id);
    // A failed note leaves the flag off, so the next save tries again.
    folder_noted_ = noted.ok();
  }
  return infra::ok_status();
}

infra::Status RunSession::write_checkpoint_of(const fs::path& dir, const runs::WorkflowRun& saved,
                                              std::uint64_t next_step_index,
                                              std::string_view previous, CheckpointExtras extras) {
  // The output handed on goes into the text from where it stands, not through the head.
  runs::WorkflowCheckpoint head =
      checkpoint_head(saved, next_step_index, std::string_view(), std::move(extras));
  {
    // Gone before the row's text is built, so that a long output is not held in both.
    const std::string text = text_.checkpoint_text(head, saved.steps, previous);
    CORVANE_RETURN_IF_ERROR(runs::write_checkpoint_ahead(app().checkpoint_locks(), dir, saved.id, text));
  }
  // The run's own input, which never changes, is taken from the run again when a stop
  // settles the checkpoint: a long one is not held twice while the run goes on.
  head.initial_input = std::string();
  // Reached after a successful write, so stored_ describes what is really on disk.
  stored_.checkpoint = std::move(head);
  stored_.checkpoint_steps = saved.steps.size();
  stored_.checkpoint_previous.reset();
  // The output handed on is kept apart when the last step does not already hold it. With no steps
  // the comparison is false, so an initial input handed on is kept as well.
  if (!is_last_output(saved.steps, saved.steps.size(), previous)) {
    stored_.checkpoint_previous = std::string(previous);
  }
  return infra::ok_status();
}

// Needs a held checkpoint. Steps recorded after it are dropped: with 3 steps in run_ and 2 in the
// checkpoint, the third goes. The minimum keeps resize from adding empty steps.
runs::WorkflowRun RunSession::as_checkpointed() const {
  runs::WorkflowRun run = run_;
  run.steps.resize(std::min(stored_.checkpoint_steps, run.steps.size()));
  run.status = stored_.checkpoint->status;
  run.updated_at = stored_.checkpoint->updated_at;
  return run;
}

// Settles the checkpoint first and lets the row follow it; without a folder or a checkpoint the
// row is settled alone. The guard is held throughout, so the comparison and the writes see one
// state.
bool RunSession::settle_stopped(RunStatus status) {
  const runs::CheckpointLock guard = write_guard();
  if (deleted()) return false;
  if (!stored_.row_status) {
    // Nothing stored to tell of (a first save that the database refused), or a row the resume
    // could not read, which the background settles once it can.
    if (stored_.row_unread) runs::catch_up_later(app(), run_.id, runs_dir(), status);
    return false;
  }
  // A completed row is final, and a stop that comes later does not change it.
  if (*stored_.row_status == RunStatus::Completed) return true;
  const std::optional<fs::path> dir = runs_dir();
  if (!dir || !stored_.checkpoint) return settle_row(status);
  // A checkpoint already saved as paused or waiting keeps its status, and the row takes that one
  // instead of `status`.
  if (stored_.checkpoint->status == RunStatus::Running && !settle_checkpoint(*dir, status)) {
    return true;
  }
  // Equal statuses are not enough: a row with 2 steps still lags behind a checkpoint with 3.
  if (*stored_.row_status == stored_.checkpoint->status &&
      stored_.row_steps == stored_.checkpoint_steps) {
    warn_if_failed(runs::row_caught_up(app().checkpoint_locks(), *dir, run_.id), "checkpoint mark not removed", run_.id);
    return true;
  }
  return follow_checkpoint(*dir, status);
}

// Rebuilds a full checkpoint from the held head by putting back what was left out of it: initial
// input, steps, order and previous output. The held copy changes after the write has succeeded, so
// a failure leaves it matching the disk.
bool RunSession::settle_checkpoint(const fs::path& dir, RunStatus status) {
  runs::WorkflowCheckpoint settled = *stored_.checkpoint;
  settled.initial_input = run_.initial_input;
  settled.status = status;
  settled.updated_at = infra::codec::now_rfc3339();
  settled.completed_steps = as_checkpointed().steps;
  // checkpoint_head leaves the order empty, so the session's order fills it; one that is already
  // there is kept.
  if (settled.execution_order.empty()) settled.execution_order = order_;
  // No separate text means the output handed on was the last saved step's, so it is read from
  // there.
  settled.previous_output =
      stored_.checkpoint_previous
          ? *stored_.checkpoint_previous
          : settled.completed_steps.empty() ? std::string()
                                            : settled.completed_steps.back().output.value_or("");
  if (infra::Status written = runs::write_checkpoint_ahead(app().checkpoint_locks(), dir, settled); !written.ok()) {
    warn_if_failed(written, "stopped run's checkpoint not settled", run_.id);
    return false;
  }
  stored_.checkpoint->status = status;
  stored_.checkpoint->updated_at = std::move(settled.updated_at);
  return true;
}

// A row that is no longer Running was settled by an earlier save and keeps its status.
bool RunSession::settle_row(RunStatus status) {
  if (*stored_.row_status != RunStatus::Running) return true;
  // A row the database just refused is not asked of it again now: the background tries.
  if (row_behind_) {
    runs::catch_up_later(app(), run_.id, runs_dir(), status);
    return false;
  }
  runs::WorkflowRun settled = run_;
  // Cut to the steps the row had when last stored; if that count is unknown, the steps in run_
  // stay.
  settled.steps.resize(std::min(stored_.row_steps.value_or(run_.steps.size()), run_.steps.size()));
  settled.status = status;
  settled.updated_at = infra::codec::now_rfc3339();
  if (!store_run(settled).ok()) {
    runs::catch_up_later(app(), run_.id, runs_dir(), status);
    return false;
  }
  // store_run also gives ok for a row found gone, so this is tested again before a manifest is
  // written.
  if (const auto& dir = runs_dir(); dir && !row_gone_) {
    warn_if_failed(runs::refresh_manifest(*dir, settled), "run manifest not written", run_.id);
  }
  return true;
}

// The row gets the checkpoint's own status and steps; `status` is just passed to the background
// when the row cannot be stored now.
bool RunSession::follow_checkpoint(const fs::path& dir, RunStatus status) {
  if (row_behind_) {
    runs::catch_up_later(app(), run_.id, dir, status);
    return false;
  }
  const runs::WorkflowRun followed = as_checkpointed();
  if (infra::Status stored = store_run(followed); !stored.ok()) {
    infra::log::warn("run's row not caught up with its checkpoint yet",
                     {{"runId", run_.id}, {"error", stored.error().display()}});
    runs::catch_up_later(app(), run_.id, dir, status);
    return false;
  }
  warn_if_failed(runs::row_caught_up(app().checkpoint_locks(), dir, run_.id), "checkpoint mark not removed", run_.id);
  // A row deleted meanwhile stays deleted.
  if (row_gone_) return true;
  warn_if_failed(runs::refresh_manifest(dir, followed), "run manifest not written", run_.id);
  infra::log::info("run's row caught up with its checkpoint",
                   {{"runId", run_.id}, {"status", std::string(followed.status.text())}});
  return true;
}

// The first store may insert; later ones only update, so a run deleted meanwhile is not created
// again. A missing row is not an error: it marks the run as gone, requests the stop and returns
// ok, leaving stored_ as it was.
infra::Status RunSession::store_run(const runs::WorkflowRun& saved) {
  if (!row_stored_) {
    CORVANE_RETURN_IF_ERROR(app().runs().upsert_run_text(saved, text_.row_text(saved)));
    row_stored_ = true;
  } else {
    CORVANE_ASSIGN_OR_RETURN(bool replaced, app().runs().update_run_text(saved, text_.row_text(saved)));
    if (!replaced) {
      infra::log::info("run deleted while it executed; it stops", {{"runId", saved.id}});
      row_gone_ = true;
      stop_.request_stop();
      return infra::ok_status();
    }
  }
  stored_.row_status = saved.status;
  stored_.row_steps = saved.steps.size();
  return infra::ok_status();
}

// Holds the event back until the step is saved, so that a client is not told of a step the store
// lacks. A second call before the announcement replaces the first.
void RunSession::announce_when_saved(progress::StageEvent event, StepKind log_kind) {
  completed_ = Announcement{std::move(event), log_kind};
}

infra::Status RunSession::announce_saved_step(std::string_view output) {
  if (!completed_) return infra::ok_status();
  // Taken out and cleared before sending, so a failed send does not lead to a second announcement.
  Announcement announced = std::move(*completed_);
  completed_.reset();
  CORVANE_RETURN_IF_ERROR(stream().send_line(progress::stage_line(announced.event, output)));
  // The guard is taken after the line is sent, so a slow reader does not hold up other writers of
  // this run.
  const runs::CheckpointLock guard = write_guard();
  warn_if_failed(runs::log_stage(runs_dir(), announced.event, announced.log_kind,
                           std::string(status_name(StepStatus::Completed))),
                 "action log entry not written", run_.id);
  return infra::ok_status();
}

// A step without a tool id, or with one the command table lacks, keeps its output as it is.
bool RunSession::rewrites_output_on_save(const runs::WorkflowStepRun& step) {
  const definition::ToolCommand* command = step.tool_id ? definition::find_tool_command(*step.tool_id) : nullptr;
  return command != nullptr && command->hands_on_output_file;
}

infra::Status RunSession::save_as_it_stands() {
  return save(run_, step_index_, previous_output_, CheckpointExtras{});
}

// The step must already be recorded, since its output is looked up as the last in run_.steps. The
// guard spans the output file, the checkpoint and the manifest, and a failed output file returns
// before anything is saved.
infra::Status RunSession::save_step(std::string_view output, std::optional<std::uint32_t> budget,
                                    std::optional<runs::ResumePoint> resume_point) {
  std::string_view hand_on = output;
  const runs::CheckpointLock guard = write_guard();
  const auto& dir = runs_dir();
  if (dir && !run_.steps.empty()) {
    runs::WorkflowStepRun& step = run_.steps.back();
    const StepKind kind = runs::step_kind(step);
    std::string path;
    // An empty output gets no file, so the path stays empty and the rewrite below is passed over
    // too.
    if (!output.empty()) {
      std::optional<std::string_view> tool_id;
      if (step.tool_id) tool_id = *step.tool_id;
      CORVANE_ASSIGN_OR_RETURN(path, runs::write_step_output(*dir, run_.id, step_index_,
                                                       step.node_id, kind, tool_id, output));
    }
    if (rewrites_output_on_save(step) && !path.empty()) {
      // The step's own output is replaced, so the row, the checkpoint and the next node get the
      // same text. hand_on then views that string, which must not change until save returns.
      step.output = runs::attach_markdown_artifact_comment(path, output);
      hand_on = *step.output;
    }
  }
  CheckpointExtras extras;
  extras.loop_remaining = budget;
  extras.resume_at = std::move(resume_point);
  // Saved with the index behind this step: step 2 is stored with next index 3, and step_saved
  // moves the session there afterwards.
  CORVANE_RETURN_IF_ERROR(save(run_, step_index_ + 1, hand_on, std::move(extras)));
  // Once saved, so that the manifest never counts a step the stored run lacks.
  if (const auto& saved_in = runs_dir()) {
    warn_if_failed(runs::write_manifest(*saved_in, run_, definition_.name, std::nullopt),
                   "run manifest not written", run_.id);
  }
  return infra::ok_status();
}

}  // namespace feature::workflow::executor

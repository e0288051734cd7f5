/*
 * Builds the RunState that a workflow stream starts from: a fresh one with a new id, or one
 * rebuilt from the checkpoint in the runs folder. On a resume, begin_run loads and checks the
 * checkpoint, looks up the stored run, and hands both to resume_from_checkpoint, which calls
 * resume_state_from_checkpoint unless the request rejects the run. Nothing is saved here; the
 * caller stores the run later.
 */
#include "feature/workflow/executor/begin_run.h"

#include <utility>

#include "feature/workflow/runs/run_store.h"
#include "infra/codec/quoted.h"
#include "infra/codec/time.h"
#include "infra/codec/uuid.h"
#include "infra/log.h"

namespace feature::workflow::executor {

namespace fs = std::filesystem;

infra::AppError checkpoint_run_mismatch(std::string_view folder_run, std::string_view checkpoint_run) {
  return infra::AppError::invalid_params("checkpoint run mismatch: the run folder " +
                                         infra::codec::quoted_value(folder_run) +
                                         " holds the checkpoint of run " +
                                         infra::codec::quoted_value(checkpoint_run));
}

infra::Result<RunState> begin_run(const WorkflowStreamRequest& request,
                                  const std::optional<fs::path>& runs_dir, runs::RunStore& runs) {
  if (!request.resume_run_id) {
    RunState state;
    // One clock reading serves both times, so a new run starts with created_at equal to
    // updated_at.
    const std::string now = infra::codec::now_rfc3339();
    state.run.id = infra::codec::new_uuid_v4();
    state.run.workflow_id = request.workflow_id;
    state.run.task_id = request.task_id;
    state.run.status = RunStatus::Running;
    state.run.initial_input = request.initial_input;
    state.run.created_at = now;
    state.run.updated_at = now;
    return state;
  }
  const std::string& run_id = *request.resume_run_id;
  if (!runs_dir) return infra::AppError::invalid_params("runsDir required for resume");
  CORVANE_ASSIGN_OR_RETURN(std::optional<runs::WorkflowCheckpoint> checkpoint,
                           runs::load_checkpoint(*runs_dir, run_id));
  if (!checkpoint) {
    return infra::AppError::invalid_params("checkpoint not found: " + infra::codec::quoted_value(run_id));
  }
  // A run folder copied by hand holds another run's checkpoint: executing it would execute
  // that run under a claim of this one.
  if (checkpoint->run_id != run_id) return checkpoint_run_mismatch(run_id, checkpoint->run_id);
  // The steps and the step index belong to the checkpoint's own workflow, so they would not fit
  // the order of another one.
  if (checkpoint->workflow_id != request.workflow_id) {
    return infra::AppError::invalid_params("checkpoint workflow mismatch");
  }
  std::optional<runs::WorkflowRun> stored;
  bool unread = false;
  if (auto read = runs.get_run(checkpoint->run_id); read.ok()) {
    stored = std::move(*read);
  } else {
    unread = true;
    infra::log::warn("stored run unreadable on resume",
                     {{"runId", checkpoint->run_id}, {"error", read.error().display()}});
  }
  RunState state = resume_from_checkpoint(request, std::move(*checkpoint), stored);
  // False both when no row exists and when the read failed; row_unread is true only for the failed
  // read, which keeps the two apart.
  state.stored = stored.has_value();
  state.found.row_unread = unread;
  return state;
}

RunState resume_from_checkpoint(const WorkflowStreamRequest& request,
                                runs::WorkflowCheckpoint checkpoint,
                                const std::optional<runs::WorkflowRun>& stored) {
  RunState state;
  const bool rejected = rejects(request);
  state.run.id = checkpoint.run_id;
  state.run.workflow_id = checkpoint.workflow_id;
  state.run.task_id = request.task_id;
  // The request's task id wins; the stored one only fills a gap.
  if (!state.run.task_id && stored) state.run.task_id = stored->task_id;
  state.run.status = rejected ? RunStatus::Failed : RunStatus::Running;
  state.run.initial_input = std::move(checkpoint.initial_input);
  state.run.steps = std::move(checkpoint.completed_steps);
  state.run.created_at = stored && !stored->created_at.empty() ? stored->created_at
                                                              : checkpoint.updated_at;
  state.run.updated_at = infra::codec::now_rfc3339();
  state.run.has_checkpoint = true;
  state.step_index = checkpoint.next_step_index;
  // A first value only: with next_step_index 3, both step_index and skip_count are 3 here, and
  // run_session sets the skip count again from the workflow's order before the loop starts.
  state.skip_count = checkpoint.next_step_index;
  state.resume_at = checkpoint.resume_at;

  // What was found stored, which the run settles from should it stop before it saves.
  StoredRun& found = state.found;
  // Counted on state.run.steps because the checkpoint's own list was moved from above.
  found.checkpoint_steps = state.run.steps.size();
  // Must come before previous_output is moved out below. The text is copied only when the steps do
  // not already yield it.
  if (!is_last_output(state.run.steps, found.checkpoint_steps, checkpoint.previous_output)) {
    found.checkpoint_previous = checkpoint.previous_output;
  }
  if (stored) {
    found.row_status = stored->status;
    // Set only when the row's steps equal the checkpoint's: with three equal steps row_steps
    // becomes 3, but a row holding two of the three leaves it at its default.
    if (stored->steps == state.run.steps) found.row_steps = found.checkpoint_steps;
  }

  // A rejected run keeps the checkpoint's output, ignores the host's edits and gets no approvals.
  if (rejected) {
    state.previous_output = std::move(checkpoint.previous_output);
  } else {
    state.previous_output = request.edited_output ? *request.edited_output
                                                  : std::move(checkpoint.previous_output);
    // Arguments edited by the host take precedence over those of the parked call.
    std::optional<nlohmann::json> arguments = request.edited_mcp_arguments;
    if (!arguments && checkpoint.pending_mcp_call) arguments = checkpoint.pending_mcp_call->arguments;
    state.resume = resume_state_from_checkpoint(checkpoint, std::move(arguments));
  }
  // Both fields may have been moved from, which leaves their content unspecified, or still hold
  // the old output when the host edited it. Clearing makes them empty for certain before the rest
  // of the checkpoint is kept in found.
  checkpoint.completed_steps.clear();
  checkpoint.previous_output.clear();
  found.checkpoint = std::move(checkpoint);
  return state;
}

ResumeState resume_state_from_checkpoint(const runs::WorkflowCheckpoint& checkpoint,
                                         std::optional<nlohmann::json> mcp_arguments) {
  ResumeState resume;
  resume.loop_remaining = checkpoint.loop_remaining;
  // With no phase, or one that matches neither branch below, only loop_remaining carries over and
  // no approval is assumed.
  const std::optional<ApprovalPhase> phase =
      checkpoint.approval_phase ? checkpoint.approval_phase->known() : std::nullopt;
  if (phase == ApprovalPhase::Before) {
    resume.before_approved = true;
  } else if (phase == ApprovalPhase::McpTool) {
    resume.before_approved = true;
    resume.mcp_approved = true;
    resume.mcp_arguments = std::move(mcp_arguments);
    resume.pending_mcp_call = checkpoint.pending_mcp_call;
  }
  return resume;
}

}  // namespace feature::workflow::executor

/*
 * Stops a run without ending it, so that it can be taken up again later. The functions share one
 * sequence: copy the run under a new status, fill the checkpoint extras with a resume point and
 * the remaining loop budget, save, then emit events that finish with done. Saving comes before the
 * events, so a failed save returns its error and no event announces the parked state.
 * request_before_approval builds the request for a node that has not run yet and hands it to
 * finish_awaiting_approval.
 */
#include "feature/workflow/executor/finish.h"

#include "feature/workflow/checkpoint.h"

#include <utility>

#include "feature/workflow/artifacts.h"
#include "feature/workflow/events.h"
#include "feature/workflow/executor/helpers.h"
#include "infra/codec/time.h"
#include "infra/storage/sqlite/database.h"

namespace feature::workflow::executor::finish {

namespace fs = std::filesystem;

namespace {

// Works on a copy because callers pass the run as const; the live object keeps its old status and
// timestamp.
WorkflowRun with_status(const WorkflowRun& run, std::string status) {
  WorkflowRun copy = run;
  copy.status = std::move(status);
  copy.updated_at = infra::codec::now_rfc3339();
  return copy;
}

}  // namespace

infra::Status finish_paused(const feature::AppContext& app, const std::optional<fs::path>& runs_dir,
                            const WorkflowRun& run, const std::vector<std::string>& order,
                            std::uint64_t step_index, std::string_view previous_output,
                            const infra::CallContext& tx, std::optional<std::uint32_t> loop_remaining,
                            const std::string& resume_node) {
  const WorkflowRun paused = with_status(run, "paused");
  CheckpointExtras extras;
  extras.loop_remaining = loop_remaining;
  // The resume point carries the same index as the saved next step, which marks the node as still
  // to be run.
  extras.resume_at = ResumePoint{resume_node, step_index};
  CORVANE_RETURN_IF_ERROR(
      save_progress(app, runs_dir, paused, order, step_index, previous_output, std::move(extras)));
  // The stored status and the streamed one differ on purpose: the record says "paused", so it can
  // go on, while the listener hears "cancelled".
  return emit_done(tx, run.id, "cancelled", std::nullopt);
}

infra::Status request_before_approval(const ExecutionContext& ctx,
                                      const WorkflowDefinition& definition,
                                      const WorkflowNode& node, const graph::WorkflowNodeKind& kind,
                                      const WorkflowRun& run, const std::vector<std::string>& order,
                                      const std::optional<fs::path>& runs_dir,
                                      std::uint64_t step_index, std::string_view previous_output,
                                      std::optional<std::uint32_t> loop_remaining,
                                      const infra::CallContext& tx) {
  std::optional<std::string> preview;
  // Other node kinds have no prompts to show, so their preview stays empty and the event detail
  // falls back to the phase.
  if (kind.tag() == graph::WorkflowNodeKind::Tag::Agent) {
    // The preview builder takes the database by reference, so a null pointer has to be turned away
    // before it is dereferenced.
    if (!ctx.app.database) return infra::AppError::storage("storage is not available");
    CORVANE_ASSIGN_OR_RETURN(
        preview, helpers::agent_before_preview(node, definition, ctx.agent_dirs, run,
                                               previous_output, *ctx.app.database, ctx.skills,
                                               ctx.app, ctx.data_root, ctx.workspace_root));
  }
  ApprovalRequest request;
  request.loop_remaining = loop_remaining;
  request.node_id = node.id;
  request.phase = "before";
  request.preview = std::move(preview);
  // Nothing has run yet, so the step shown to the host and the next step to run are the same
  // index.
  request.step_index = step_index;
  return finish_awaiting_approval(ctx.app, runs_dir, run, order, step_index, previous_output,
                                  request, tx);
}

// Takes two indexes that may differ: next_step_index is where the run continues and goes into the
// checkpoint, while request.step_index is the one shown in the log entry and the event.
infra::Status finish_awaiting_approval(const feature::AppContext& app,
                                       const std::optional<fs::path>& runs_dir,
                                       const WorkflowRun& run, const std::vector<std::string>& order,
                                       std::uint64_t next_step_index,
                                       std::string_view previous_output,
                                       const ApprovalRequest& request,
                                       const infra::CallContext& tx) {
  const WorkflowRun parked = with_status(run, "awaiting_approval");
  CheckpointExtras extras;
  extras.approval_phase = request.phase;
  extras.pending_node_id = request.node_id;
  // Null when the approval is not about an MCP call. The pointer is read during this call and not
  // kept, so the caller's object has to live just that long.
  if (request.pending_mcp_call) extras.pending_mcp_call = *request.pending_mcp_call;
  extras.loop_remaining = request.loop_remaining;
  // After an "after" approval the node's step is done: the run goes on behind it.
  const std::uint64_t node_step =
      request.phase == "after" && next_step_index > 0 ? next_step_index - 1 : next_step_index;
  // For an "after" approval with next_step_index 3, node_step is 2. That gap of one makes
  // resume_skip_count pass over the node as well. For the other phases both values are equal, and
  // the node is visited again. The test for 0 keeps the unsigned subtraction from wrapping.
  extras.resume_at = ResumePoint{request.node_id, node_step};
  CORVANE_RETURN_IF_ERROR(save_progress(app, runs_dir, parked, order, next_step_index,
                                        previous_output, std::move(extras)));
  if (runs_dir) {
    ActionFields fields;
    fields.step_index = request.step_index;
    fields.node_id = request.node_id;
    // The log entry carries the preview as detail and the phase as status; the event below has one
    // field for both and prefers the preview.
    fields.detail = request.preview;
    fields.status = request.phase;
    (void)append_action_log(*runs_dir, run.id, "approval_requested", std::move(fields));
  }
  StageEvent event;
  event.stage = "awaiting_approval";
  event.run_id = run.id;
  event.step_index = request.step_index;
  event.node_id = request.node_id;
  event.output = request.output;
  event.detail = request.preview ? *request.preview : request.phase;
  CORVANE_RETURN_IF_ERROR(emit_stage(tx, std::move(event)));
  return emit_done(tx, run.id, "awaiting_approval", std::nullopt);
}

infra::Status finish_awaiting_external(const feature::AppContext& app,
                                       const std::optional<fs::path>& runs_dir,
                                       const WorkflowRun& run, const std::vector<std::string>& order,
                                       std::uint64_t step_index, std::string_view previous_output,
                                       const std::string& node_id, const infra::CallContext& tx,
                                       std::optional<std::uint32_t> loop_remaining) {
  const WorkflowRun parked = with_status(run, "awaiting_external");
  CheckpointExtras extras;
  extras.pending_node_id = node_id;
  extras.loop_remaining = loop_remaining;
  extras.resume_at = ResumePoint{node_id, step_index};
  {
    // An outside executor may have recorded the step while it ran; its record stands.
    std::unique_lock<std::recursive_mutex> lock;
    // Held across both the check and the save, so a writer that takes the same lock cannot record
    // the step between them and have it overwritten. Without a runs folder there is no checkpoint
    // file to guard, and the lock stays empty.
    if (runs_dir) lock = lock_checkpoint(*runs_dir, run.id);
    // When the checkpoint is already beyond step_index, the whole save is skipped, but the events
    // below are still sent.
    if (!runs_dir || !checkpoint_moved_past(*runs_dir, run.id, step_index)) {
      CORVANE_RETURN_IF_ERROR(save_progress(app, runs_dir, parked, order, step_index,
                                            previous_output, std::move(extras)));
    }
  }
  StageEvent event;
  event.stage = "awaiting_external";
  event.run_id = run.id;
  event.step_index = step_index;
  event.node_id = node_id;
  event.detail = "Waiting for external MCP executor";
  CORVANE_RETURN_IF_ERROR(emit_stage(tx, std::move(event)));
  return emit_done(tx, run.id, "awaiting_external", std::nullopt);
}

}  // namespace feature::workflow::executor::finish

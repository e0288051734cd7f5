/*
 * Stops a run where it can be taken up again later. Pausing, waiting for an approval and waiting
 * for an outside executor follow one path: fill the checkpoint extras, save a copy of the run
 * under the waiting status, then send the last lines with the done line at the end. Those lines go
 * through the closing stream, because the run's own stream ends with its stop token. If the save
 * fails, its error is returned and no line is sent.
 */
#include "feature/workflow/executor/park.h"

#include <utility>

#include "feature/workflow/best_effort.h"
#include "feature/workflow/progress/events.h"
#include "feature/workflow/rules/node_kind.h"
#include "feature/workflow/runs/artifacts.h"
#include "feature/workflow/step/prompt.h"
#include "infra/stop_link.h"

namespace feature::workflow::executor {

namespace prompt = step::prompt;

// An agent that is not found just leaves the preview out, but a failed lookup or prompt build is
// an error, and park_before then returns it without parking.
infra::Result<std::optional<std::string>> agent_before_preview(const RunSession& session,
                                                               const definition::WorkflowNode& node) {
  const ExecutionContext& ctx = session.ctx();
  const std::string agent_id = node.data.agent_id.value_or("");
  CORVANE_ASSIGN_OR_RETURN(std::optional<agent::AgentDefinition> agent,
                           agent::get_agent(agent_id, ctx.agent_dirs));
  if (!agent) return std::optional<std::string>();
  // As for the agent step: the host leaving ends the model requests, and so does a stop.
  const infra::StopLink stop(session.stream().cancel, session.stop_token());
  CORVANE_ASSIGN_OR_RETURN(prompt::ResolvedPrompt prompts,
                           prompt::build_agent_prompts(session, node, *agent, stop.token()));
  return std::optional<std::string>(prompt::approval_preview_json(
      status_name(ApprovalPhase::Before), node.id, agent->name, agent->model, prompts));
}

// Without a node the checkpoint carries no resume point, and a resume counts from the next step
// index alone. The stored status is Paused, while the done line reports Cancelled.
infra::Status RunSession::pause(const std::optional<std::string>& resume_node) {
  CheckpointExtras extras;
  extras.loop_remaining = loop_remaining_;
  // Point and checkpoint get the same step index, which resume_skip_count reads as "the steps
  // before this node are done", so the node itself still runs.
  if (resume_node) extras.resume_at = runs::ResumePoint{*resume_node, step_index_};
  CORVANE_RETURN_IF_ERROR(
      save(with_status(run_, RunStatus::Paused), step_index_, previous_output_, std::move(extras)));
  return progress::emit_done(closing_stream(), run_.id, RunEnd::Cancelled, std::nullopt);
}

// The node has not run, so the step index and the output handed on are saved unchanged. A tool
// node parks without a preview.
infra::Status RunSession::park_before(const definition::WorkflowNode& node) {
  std::optional<std::string> preview;
  if (rules::WorkflowNodeKind::from_text(node.type).tag() == rules::WorkflowNodeKind::Tag::Agent) {
    CORVANE_ASSIGN_OR_RETURN(preview, agent_before_preview(*this, node));
  }
  ApprovalRequest request;
  request.node_id = node.id;
  request.phase = ApprovalPhase::Before;
  request.preview = std::move(preview);
  request.step_index = step_index_;
  return park_for_approval(request, step_index_, previous_output_);
}

// next_step_index is where the run goes on, while request.step_index is the step shown in the log
// and the stage event.
infra::Status RunSession::park_for_approval(const ApprovalRequest& request,
                                            std::uint64_t next_step_index,
                                            std::string_view previous) {
  CheckpointExtras extras;
  extras.approval_phase = request.phase;
  extras.pending_node_id = request.node_id;
  extras.pending_mcp_call = request.pending_mcp_call;
  extras.loop_remaining = loop_remaining_;
  // After an "after" approval the node's step is done: the run goes on behind it.
  const std::uint64_t node_step = request.phase == ApprovalPhase::After && next_step_index > 0
                                      ? next_step_index - 1
                                      : next_step_index;
  // With a next step index of 3, an "after" approval gives the point index 2, so resume_skip_count
  // counts the node as done; a "before" approval gives 3 and the node still runs. The test for
  // above 0 keeps the unsigned subtraction from wrapping.
  extras.resume_at = runs::ResumePoint{request.node_id, node_step};
  CORVANE_RETURN_IF_ERROR(save(with_status(run_, RunStatus::AwaitingApproval), next_step_index,
                               previous, std::move(extras)));
  const std::string phase(status_name(request.phase));
  // The guard covers the look at the folder and the log entry, and is released before anything is
  // streamed. For a deleted run runs_dir() is empty and no entry is written; a failed entry is a
  // warning and does not undo the park.
  if (const runs::CheckpointLock guard = write_guard(); const auto& dir = runs_dir()) {
    runs::ActionFields fields;
    fields.step_index = request.step_index;
    fields.node_id = request.node_id;
    fields.detail = request.preview;
    fields.status = phase;
    warn_if_failed(runs::append_action_log(*dir, run_.id, progress::ActionKind::ApprovalRequested, std::move(fields)),
                   "action log entry not written", run_.id);
  }
  progress::StageEvent event;
  event.stage = progress::Stage::AwaitingApproval;
  event.run_id = run_.id;
  event.step_index = request.step_index;
  event.node_id = request.node_id;
  event.output = request.output;
  // Without a preview the detail names the approval phase.
  event.detail = request.preview ? *request.preview : phase;
  CORVANE_RETURN_IF_ERROR(progress::emit_stage(closing_stream(), std::move(event)));
  return progress::emit_done(closing_stream(), run_.id, RunEnd::AwaitingApproval, std::nullopt);
}

infra::Status RunSession::park_external(const std::string& node_id) {
  // The run's one save for the wait, checkpoint and row, which an outside executor's
  // completion then reads: it records the step only once the run has stopped executing, so
  // what is saved here is what the done line says.
  CheckpointExtras extras;
  extras.pending_node_id = node_id;
  // Like every save of the run, so that a resume neither loses nor refills the revision budget.
  extras.loop_remaining = loop_remaining_;
  // While the next step index equals this one, a resume runs the node again; once it is one
  // higher, resume_skip_count counts the node as done.
  extras.resume_at = runs::ResumePoint{node_id, step_index_};
  CORVANE_RETURN_IF_ERROR(save(with_status(run_, RunStatus::AwaitingExternal), step_index_,
                               previous_output_, std::move(extras)));
  progress::StageEvent event;
  event.stage = progress::Stage::AwaitingExternal;
  event.run_id = run_.id;
  event.step_index = step_index_;
  event.node_id = node_id;
  event.detail = "Waiting for external MCP executor";
  CORVANE_RETURN_IF_ERROR(progress::emit_stage(closing_stream(), std::move(event)));
  return progress::emit_done(closing_stream(), run_.id, RunEnd::AwaitingExternal, std::nullopt);
}

}  // namespace feature::workflow::executor

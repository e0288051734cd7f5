/*
 * Maps the status of one step's record to the run loop's next move. A step that waits for approval
 * or an external executor, or that failed, goes to a finish or finalize routine with the step
 * index and previous output unchanged, and the loop is told to stop. Any other status counts as
 * completed: the step is appended to the run and saved through persist_step, and only then may the
 * run park for an approval, jump back or go on. An error from a save or finish call is returned in
 * place of an outcome.
 */
#include "feature/workflow/executor/step_flow.h"

#include <string>
#include <utility>

#include "feature/workflow/artifacts.h"
#include "feature/workflow/executor/finalizers.h"
#include "feature/workflow/executor/finish.h"
#include "feature/workflow/executor/helpers.h"
#include "feature/workflow/graph/node_kind.h"
#include "infra/codec/time.h"

namespace feature::workflow::executor::step_flow {

infra::Result<StepOutcome> handle_step_outcome(const StepFlowContext& flow,
                                               const WorkflowNode& node, WorkflowStepRun step,
                                               std::uint64_t step_index,
                                               std::string_view previous_output,
                                               std::optional<std::uint32_t> loop_remaining) {
  const feature::AppContext& app = flow.ctx.app;
  if (step.status == "awaiting_mcp_approval") {
    // The request only borrows the call through a pointer, so `pending` has to stay in scope until
    // finish_awaiting_approval has returned. An input that yields no call leaves the pointer null,
    // and the run is still parked.
    const std::optional<PendingMcpCall> pending = helpers::pending_mcp_from_input(step.input);
    finish::ApprovalRequest request;
    request.loop_remaining = loop_remaining;
    request.node_id = node.id;
    request.phase = "mcp_tool";
    request.preview = step.input;
    request.step_index = step_index;
    request.pending_mcp_call = pending ? &*pending : nullptr;
    CORVANE_RETURN_IF_ERROR(finish::finish_awaiting_approval(
        app, flow.runs_dir, flow.run, flow.order, step_index, previous_output, request, flow.tx));
    return StepOutcome::stop();
  }
  if (step.status == "awaiting_external") {
    CORVANE_RETURN_IF_ERROR(finish::finish_awaiting_external(app, flow.runs_dir, flow.run,
                                                             flow.order, step_index,
                                                             previous_output, node.id, flow.tx,
                                                             loop_remaining));
    return StepOutcome::stop();
  }
  if (step.status == "failed") {
    // A cancelled step arrives as "failed" and is told apart only by the lower-case word
    // "cancelled" in its error text. A failure with no error text, or with other wording, goes on
    // to finalize_failed_run.
    if (step.error && step.error->find("cancelled") != std::string::npos) {
      CORVANE_RETURN_IF_ERROR(finish::finish_paused(app, flow.runs_dir, flow.run, flow.order,
                                                    step_index, previous_output, flow.tx,
                                                    loop_remaining, node.id));
      return StepOutcome::stop();
    }
    CORVANE_RETURN_IF_ERROR(finalizers::finalize_failed_run(
        flow.ctx, flow.run, std::move(step), flow.order, step_index, previous_output, flow.run_id,
        flow.workflow_name, flow.tx, loop_remaining));
    return StepOutcome::stop();
  }

  // Copied before the step is moved into the run, because the jump lookup, the save and the
  // approval request below still need it. An absent output is treated as empty text.
  const std::string output = step.output.value_or("");
  flow.run.steps.push_back(std::move(step));
  flow.run.updated_at = infra::codec::now_rfc3339();
  const bool ask_after = graph::requires_after(graph::node_approval_timing(node));
  // The jump is known before the save, so that the save carries the budget and the node the
  // run goes on with.
  std::optional<std::pair<std::size_t, std::uint32_t>> jump;
  if (!ask_after) jump = helpers::revision_loop_target(node, output, loop_remaining, flow.order);
  if (jump) {
    // With step_index 4 and a jump to position 1 with 2 iterations left, the checkpoint gets next
    // index 5, budget 2 and a resume point of order[1] at 5.
    CORVANE_RETURN_IF_ERROR(persist_step(flow, step_index, output, jump->second,
                                         ResumePoint{flow.order[jump->first], step_index + 1}));
  } else {
    // Without a jump the resume point names the node that just ran, at its own index, although
    // persist_step still saves step_index + 1 as the next index.
    CORVANE_RETURN_IF_ERROR(
        persist_step(flow, step_index, output, loop_remaining, ResumePoint{node.id, step_index}));
  }
  if (ask_after) {
    finish::ApprovalRequest request;
    request.loop_remaining = loop_remaining;
    request.node_id = node.id;
    request.phase = "after";
    request.output = output;
    // The index is unsigned, so 0 is kept at 0 rather than wrapping round; 3 becomes 2.
    request.step_index = step_index == 0 ? 0 : step_index - 1;
    CORVANE_RETURN_IF_ERROR(finish::finish_awaiting_approval(
        app, flow.runs_dir, flow.run, flow.order, step_index + 1, output, request, flow.tx));
    return StepOutcome::stop();
  }
  if (jump) return StepOutcome::jump(jump->first, jump->second);
  return StepOutcome::next();
}

// A failed output write returns before the checkpoint is saved, while the manifest's result is
// dropped and cannot stop the save. Without a runs folder, only save_progress does any work.
infra::Status persist_step(const StepFlowContext& flow, std::uint64_t step_index,
                           std::string_view output, std::optional<std::uint32_t> loop_remaining,
                           std::optional<ResumePoint> resume_at) {
  std::string hand_on(output);
  if (flow.runs_dir && !flow.run.steps.empty()) {
    WorkflowStepRun& step = flow.run.steps.back();
    const std::string kind = step.tool_id ? "tool" : "agent";
    std::string path;
    // Empty output writes no file and leaves `path` empty, which also rules out the artifact
    // comment below.
    if (!output.empty()) {
      std::optional<std::string_view> tool_id;
      if (step.tool_id) tool_id = *step.tool_id;
      CORVANE_ASSIGN_OR_RETURN(path, write_step_output(*flow.runs_dir, flow.run_id, step_index,
                                                       step.node_id, kind, tool_id, output));
    }
    // The commented text replaces the step's output in the run and is also what the checkpoint
    // hands on, so the two agree. This has to come before write_manifest and save_progress, which
    // both take the run.
    if (step.tool_id && *step.tool_id == "infographic.notebook_lm" && !path.empty()) {
      hand_on = attach_markdown_artifact_comment(path, output);
      step.output = hand_on;
    }
    (void)write_manifest(*flow.runs_dir, flow.run, flow.workflow_name, std::nullopt);
  }
  CheckpointExtras extras;
  extras.loop_remaining = loop_remaining;
  extras.resume_at = std::move(resume_at);
  return save_progress(flow.ctx.app, flow.runs_dir, flow.run, flow.order, step_index + 1, hand_on,
                       std::move(extras));
}

}  // namespace feature::workflow::executor::step_flow

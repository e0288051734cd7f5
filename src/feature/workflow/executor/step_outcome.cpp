/*
 * Decides from a step's status whether the loop stops, goes on or jumps, with the run's state kept
 * in the session rather than passed in. Waiting, cancelled and failed steps go to the matching
 * session call and stop the loop. Any other status follows a fixed sequence: record the step, save
 * it, announce it, then perhaps park for approval.
 */
#include "feature/workflow/executor/step_outcome.h"

#include <string>
#include <utility>

#include "feature/workflow/executor/revision_loop.h"
#include "feature/workflow/rules/node_kind.h"

namespace feature::workflow::executor {

infra::Result<StepOutcome> handle_step_outcome(RunSession& session, const definition::WorkflowNode& node,
                                               step::StepResult result) {
  runs::WorkflowStepRun& step = result.run;
  if (step.status == StepStatus::AwaitingMcpApproval) {
    ApprovalRequest request;
    request.node_id = node.id;
    request.phase = ApprovalPhase::McpTool;
    request.preview = step.input;
    request.step_index = session.step_index();
    request.pending_mcp_call = std::move(result.pending_mcp_call);
    CORVANE_RETURN_IF_ERROR(
        session.park_for_approval(request, session.step_index(), session.previous_output()));
    return StepOutcome::stop();
  }
  if (step.status == StepStatus::AwaitingExternal) {
    CORVANE_RETURN_IF_ERROR(session.park_external(node.id));
    return StepOutcome::stop();
  }
  if (step.status == StepStatus::Failed) {
    if (step.error && step.error->find("cancelled") != std::string::npos) {
      CORVANE_RETURN_IF_ERROR(session.pause(node.id));
      return StepOutcome::stop();
    }
    CORVANE_RETURN_IF_ERROR(session.fail(std::move(step)));
    return StepOutcome::stop();
  }

  // The output as the step completed, read where the run keeps it: a copy only where saving
  // rewrites the run's text.
  std::optional<std::string> kept;
  // Has to be taken before record_step moves the step away. Without the copy, the view below would
  // look at text that the save replaces, and the announcement and approval request would read it
  // afterwards.
  if (RunSession::rewrites_output_on_save(step)) kept = step.output.value_or("");
  const std::optional<std::string>& saved = session.record_step(std::move(step)).output;
  const std::string_view output =
      kept ? std::string_view(*kept) : saved ? std::string_view(*saved) : std::string_view();
  const std::uint64_t index = session.step_index();
  const bool ask_after = rules::requires_after(rules::node_approval_timing(node));
  // The jump is known before the save, so that the save carries the budget and the node the
  // run goes on with.
  std::optional<std::pair<std::size_t, std::uint32_t>> jump;
  if (!ask_after) {
    jump = revision_loop_target(node, output, session.loop_remaining(), session.order());
  }
  if (jump) {
    // For a step at index 6 that jumps to position 2 with 1 iteration left, the saved resume point
    // is order()[2] at index 7.
    CORVANE_RETURN_IF_ERROR(session.save_step(
        output, jump->second, runs::ResumePoint{session.order()[jump->first], index + 1}));
  } else {
    CORVANE_RETURN_IF_ERROR(
        session.save_step(output, session.loop_remaining(), runs::ResumePoint{node.id, index}));
  }
  // Reached only once the save has succeeded, so a failed save returns without the step being
  // announced.
  CORVANE_RETURN_IF_ERROR(session.announce_saved_step(output));
  if (ask_after) {
    ApprovalRequest request;
    request.node_id = node.id;
    request.phase = ApprovalPhase::After;
    request.output = std::string(output);
    // Index 0 stays 0, since subtracting from the unsigned value would wrap; index 6 gives 5,
    // while the run itself is parked at 7.
    request.step_index = index == 0 ? 0 : index - 1;
    CORVANE_RETURN_IF_ERROR(session.park_for_approval(request, index + 1, output));
    return StepOutcome::stop();
  }
  if (jump) return StepOutcome::jump(jump->first, jump->second);
  return StepOutcome::next();
}

}  // namespace feature::workflow::executor

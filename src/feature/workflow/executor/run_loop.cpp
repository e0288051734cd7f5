#include "feature/workflow/executor/run_loop.h"

#include <optional>
#include <utility>

#include "feature/workflow/executor/order.h"
#include "feature/workflow/executor/run_node.h"
#include "feature/workflow/executor/step_outcome.h"
#include "feature/workflow/rules/node_kind.h"
#include "feature/workflow/step/agent.h"

namespace feature::workflow::executor {

using Tag = rules::WorkflowNodeKind::Tag;

infra::Result<bool> run_execution_loop(RunSession& s) {
  const std::vector<std::string>& order = s.order();
  // An input node passed over on the way to a resumed run's next step hands the initial input
  // on only to a step that runs: a run that ends (or stops) before one does keeps the output
  // it went on with.
  bool hand_on_initial_input = false;
  while (s.position() < order.size()) {
    if (s.stop_requested()) {
      // Where the run goes on is the step it would run next, never a node it passes over on
      // its way there: a stop that lands while a resume passes over finished steps keeps the
      // point the resume started from.
      const definition::WorkflowNode* next =
          next_step_node(s.definition(), order, s.position(), s.skip_count());
      CORVANE_RETURN_IF_ERROR(s.pause(next != nullptr ? std::optional<std::string>(next->id)
                                                      : std::nullopt));
      return false;
    }
    const definition::WorkflowNode* found = node_at(s.definition(), order, s.position());
    if (found == nullptr) return infra::AppError::internal("node missing after sort");
    const definition::WorkflowNode& node = *found;
    const rules::WorkflowNodeKind kind = rules::WorkflowNodeKind::from_text(node.type);
    if (kind.tag() == Tag::Input) {
      if (s.previous_output().empty()) {
        if (s.skip_count() == 0) {
          s.hand_on(s.run().initial_input);
        } else {
          hand_on_initial_input = true;
        }
      }
      s.advance();
      continue;
    }
    if (kind.tag() == Tag::Output) return true;
    if (!rules::is_executable_kind(kind)) {
      s.advance();
      continue;
    }
    if (s.pass_over_skipped()) continue;
    if (hand_on_initial_input && s.previous_output().empty()) s.hand_on(s.run().initial_input);
    hand_on_initial_input = false;
    if (rules::requires_before(rules::node_approval_timing(node)) && !s.resume().before_approved) {
      CORVANE_RETURN_IF_ERROR(s.park_before(node));
      return false;
    }
    s.spend_before_approval();

    infra::Result<step::StepResult> step = infra::AppError::internal("node did not run");
    if (kind.tag() == Tag::Agent) {
      // Each agent node loads its model and lets it go: nothing stays loaded between nodes.
      step::agent::LoadedModel loaded;
      step = run_agent_node(s, node, loaded);
      // A stop of the run ends the unload too; the host leaving does not.
      step::agent::release_loaded_model(loaded, s.ctx().endpoints, s.stop_token());
    } else {
      step = run_tool_node(s, node);
    }
    s.spend_mcp_approval();
    if (!step.ok()) return std::move(step).error();

    CORVANE_ASSIGN_OR_RETURN(StepOutcome outcome, handle_step_outcome(s, node, std::move(*step)));
    if (outcome.kind == StepOutcome::Kind::Stop) return false;
    s.step_saved();
    if (outcome.kind == StepOutcome::Kind::Jump) {
      s.jump_to(outcome.index, outcome.loop_remaining);
    } else {
      s.advance();
    }
  }
  return true;
}

}  // namespace feature::workflow::executor

#include "feature/workflow/executor/run_loop.h"

#include <utility>

#include "feature/workflow/executor/finish.h"
#include "feature/workflow/executor/helpers.h"
#include "feature/workflow/executor/lifecycle.h"
#include "feature/workflow/executor/step_flow.h"
#include "feature/workflow/graph/node_kind.h"
#include "feature/workflow/step/agent.h"

namespace feature::workflow::executor::run_loop {

using Tag = graph::WorkflowNodeKind::Tag;

infra::Result<bool> run_execution_loop(RunLoopInput in) {
  const ExecutionContext& ctx = in.ctx;
  step::agent::LoadedModel loaded;
  std::size_t position = 0;
  while (position < in.order.size()) {
    if (ctx.cancel.fired()) {
      CORVANE_RETURN_IF_ERROR(finish::finish_paused(ctx.app, in.runs_dir, in.run, in.order,
                                                    in.step_index, in.previous_output, in.tx,
                                                    in.loop_remaining, in.order[position]));
      return false;
    }
    const WorkflowNode* found = helpers::node_at(in.definition, in.order, position);
    if (found == nullptr) return infra::AppError::internal("node missing after sort");
    const WorkflowNode& node = *found;
    const graph::WorkflowNodeKind kind = graph::WorkflowNodeKind::from_text(node.type);
    if (kind.tag() == Tag::Input) {
      if (in.previous_output.empty()) in.previous_output = in.run.initial_input;
      ++position;
      continue;
    }
    if (kind.tag() == Tag::Output) return true;
    if (!graph::is_executable_kind(kind)) {
      ++position;
      continue;
    }
    if (in.skip_count > 0) {
      --in.skip_count;
      ++position;
      continue;
    }
    if (graph::requires_before(graph::node_approval_timing(node)) && !in.resume.before_approved) {
      CORVANE_RETURN_IF_ERROR(finish::request_before_approval(
          ctx, in.definition, node, kind, in.run, in.order, in.runs_dir, in.step_index,
          in.previous_output, in.loop_remaining, in.tx));
      return false;
    }
    in.resume.before_approved = false;

    infra::Result<WorkflowStepRun> step = infra::AppError::internal("node did not run");
    if (kind.tag() == Tag::Agent) {
      step = lifecycle::process_agent_node(ctx, in.definition, node, loaded, in.run_id, in.run,
                                           in.step_index, in.previous_output, in.order, in.resume,
                                           in.loop_remaining, in.tx);
      step::agent::release_loaded_model(loaded, ctx.endpoints);
    } else {
      step = lifecycle::process_tool_node(ctx, node, in.run_id, in.run, in.step_index,
                                          in.previous_output, in.tx);
    }
    in.resume.mcp_approved = false;
    in.resume.mcp_arguments.reset();
    in.resume.pending_mcp_call.reset();
    if (!step.ok()) return std::move(step).error();

    const StepFlowContext flow{ctx,       in.run, in.order, in.definition.name,
                               in.run_id, in.tx,  in.runs_dir};
    CORVANE_ASSIGN_OR_RETURN(StepOutcome outcome,
                             step_flow::handle_step_outcome(flow, node, std::move(*step),
                                                            in.step_index, in.previous_output,
                                                            in.loop_remaining));
    if (outcome.kind == StepOutcome::Kind::Stop) return false;
    in.previous_output =
        !in.run.steps.empty() ? in.run.steps.back().output.value_or("") : std::string();
    ++in.step_index;
    if (outcome.kind == StepOutcome::Kind::Jump) {
      in.loop_remaining = outcome.loop_remaining;
      position = outcome.index;
    } else {
      ++position;
    }
  }
  return true;
}

}  // namespace feature::workflow::executor::run_loop

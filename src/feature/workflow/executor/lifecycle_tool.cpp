/*
 * Runs one tool node for a caller that holds an execution context and a run, not a RunSession. It
 * copies the parts a tool step needs out of the context, adds the run's input and the output
 * handed on, and returns what run_tool_step answers.
 */
#include "feature/workflow/executor/lifecycle.h"

#include "feature/workflow/step/tool.h"

namespace feature::workflow::executor::lifecycle {

infra::Result<WorkflowStepRun> process_tool_node(const ExecutionContext& ctx, const WorkflowNode& node,
                                                 std::string_view run_id, const WorkflowRun& run,
                                                 std::uint64_t step_index,
                                                 std::string_view previous_output,
                                                 const infra::CallContext& tx) {
  // Has to come before the context is built, which dereferences ctx.commands.
  if (ctx.commands == nullptr) return infra::AppError::internal("commands are not available");
  const step::tool::ToolStepContext context{
      .commands = *ctx.commands,
      .tool_dirs = ctx.tool_dirs,
      .api_target_dirs = ctx.api_target_dirs,
      .catalog = ctx.catalog,
      .skills = ctx.skills,
      .converter_path = ctx.converter_path,
      .transcriber_path = ctx.transcriber_path,
      .renderer_path = ctx.renderer_path,
      .workspace_root = ctx.workspace_root,
      .runs_dir = ctx.runs_dir,
  };
  // The initial input is read from the run, while step index and previous output come from the
  // caller, so they must belong to that same run.
  step::tool::ToolStepInput input{.node = node,
                                  .run_id = run_id,
                                  .initial_input = run.initial_input,
                                  .previous_output = previous_output,
                                  .step_index = step_index};
  return step::tool::run_tool_step(context, std::move(input), tx);
}

}  // namespace feature::workflow::executor::lifecycle

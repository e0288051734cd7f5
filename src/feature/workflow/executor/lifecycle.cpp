/*
 * Turns an agent node into a finished step record by choosing one of two backends. The agent
 * definition is looked up first, and its execution backend decides the path: an MCP step is handed
 * over at once, while any other goes through model routing, a model swap and then the agent step.
 * The loaded-model state belongs to the caller and is passed by reference, so it carries over from
 * one node to the next.
 */
#include "feature/workflow/executor/lifecycle.h"

#include <optional>
#include <utility>

#include "feature/agent/store.h"
#include "feature/llm/model_route.h"
#include "feature/workflow/step/mcp.h"

namespace feature::workflow::executor::lifecycle {

infra::Result<WorkflowStepRun> process_agent_node(
    const ExecutionContext& ctx, const WorkflowDefinition& workflow, const WorkflowNode& node,
    step::agent::LoadedModel& loaded, std::string_view run_id, const WorkflowRun& run,
    std::uint64_t step_index, std::string_view previous_output,
    const std::vector<std::string>& order, const ResumeState& resume,
    std::optional<std::uint32_t> loop_remaining, const infra::CallContext& tx) {
  // A missing id, a failed lookup and an unknown agent return an error rather than a step record,
  // so no step has started by then.
  if (!node.data.agent_id) {
    return infra::AppError::invalid_params("node " + node.id + " missing agentId");
  }
  const std::string& agent_id = *node.data.agent_id;
  CORVANE_ASSIGN_OR_RETURN(std::optional<agent::AgentDefinition> found,
                           agent::get_agent(agent_id, ctx.agent_dirs));
  if (!found) return infra::AppError::invalid_params("agent not found: " + agent_id);
  // Refers into the local optional, which has to stay alive until the step call below has
  // returned.
  const agent::AgentDefinition& agent = *found;

  // Branches before the routing, so an MCP step leaves the loaded model untouched.
  if (agent.execution_backend == "mcp") {
    // Carries more than the Ollama input does: the execution order, the loop budget and the
    // approval state from the resume. Designated initializers must keep the order in which the
    // struct declares its fields.
    step::mcp::McpStepInput input{.mcp_arguments = resume.mcp_arguments,
                                  .node = node,
                                  .agent = agent,
                                  .run_id = run_id,
                                  .workflow_id = run.workflow_id,
                                  .initial_input = run.initial_input,
                                  .previous_output = previous_output,
                                  .steps = run.steps,
                                  .skills = ctx.skills,
                                  .workflow = workflow,
                                  .execution_order = order,
                                  .step_index = step_index,
                                  .task_id = run.task_id,
                                  .workspace_root = ctx.workspace_root,
                                  .data_root = ctx.data_root,
                                  .runs_dir = ctx.runs_dir,
                                  .mcp_approved = resume.mcp_approved,
                                  .approved_call = resume.pending_mcp_call,
                                  .loop_remaining = loop_remaining,
                                  .endpoints = ctx.endpoints};
    return step::mcp::run_mcp_agent_step(ctx.app, std::move(input), tx);
  }

  // Weighs the agent's own setting together with the catalog's server state and model lists.
  const bool use_cloud =
      llm::resolve_use_cloud(agent.model, agent.use_cloud, ctx.catalog.server_running,
                             ctx.catalog.cloud_models, ctx.catalog.local_models);
  // A cloud run uses the agent's model name as it stands; a local run needs a name resolved
  // against the cloud list first.
  std::string model = use_cloud ? agent.model
                                : llm::resolve_local_ollama_model(agent.model,
                                                                  ctx.catalog.cloud_models);
  // Has to come before the input is built, because model is moved from there. A failed swap ends
  // the call before the step runs.
  CORVANE_RETURN_IF_ERROR(
      step::agent::swap_model_if_needed(loaded, model, use_cloud, tx, run_id, ctx.endpoints));
  step::agent::StepInput input{
      .node = node,
      .agent = agent,
      .model = std::move(model),
      .run_id = run_id,
      .initial_input = run.initial_input,
      .previous_output = previous_output,
      .skills = ctx.skills,
      .storage = ctx.app.database,
      .workflow = workflow,
      .step_index = step_index,
      .task_id = run.task_id,
      .data_root = ctx.data_root,
      .workspace_root = ctx.workspace_root,
      .runs_dir = ctx.runs_dir,
      .use_cloud = use_cloud,
      .cancel = ctx.cancel,
      .endpoints = ctx.endpoints,
  };
  // The cancel handle travels inside the input, so a cancellation can reach the step while it
  // runs.
  return step::agent::run_agent_step(ctx.app, std::move(input), tx);
}

}  // namespace feature::workflow::executor::lifecycle

/*
 * Runs one executable node and returns its step result. An agent node is resolved to its agent
 * definition first, then goes to the MCP step or to a model that is routed, loaded and run; a tool
 * node goes straight to the tool step. Errors on the way are returned to the caller.
 */
#include "feature/workflow/executor/run_node.h"

#include <optional>
#include <utility>

#include "feature/agent/store.h"
#include "feature/llm/model_route.h"
#include "feature/workflow/step/mcp.h"
#include "feature/workflow/step/tool.h"
#include "infra/codec/quoted.h"

namespace feature::workflow::executor {

// The agent backend answered by an outside MCP tool.
constexpr std::string_view kMcpBackend = "mcp";

// `loaded` is first touched after the lookup and the backend choice, so a missing agent or an
// MCP-backed one leaves it empty.
infra::Result<step::StepResult> run_agent_node(RunSession& session, const definition::WorkflowNode& node,
                                               step::agent::LoadedModel& loaded) {
  if (!node.data.agent_id) {
    return infra::AppError::invalid_params("node " + node.id + " missing agentId");
  }
  const ExecutionContext& ctx = session.ctx();
  const std::string& agent_id = *node.data.agent_id;
  CORVANE_ASSIGN_OR_RETURN(std::optional<agent::AgentDefinition> found,
                           agent::get_agent(agent_id, ctx.agent_dirs));
  if (!found) {
    return infra::AppError::invalid_params("agent not found: " + infra::codec::quoted_value(agent_id));
  }
  const agent::AgentDefinition& agent = *found;

  // The MCP step answers with a whole StepResult, which is passed on as it is; the other paths
  // wrap a plain step run.
  if (agent.execution_backend == kMcpBackend) {
    return step::mcp::run_mcp_agent_step({session, node, agent});
  }

  // The route is chosen once, and load and step both use it, so the model that is loaded is the
  // one that is run.
  const bool use_cloud =
      llm::resolve_use_cloud(agent.model, agent.use_cloud, ctx.catalog.server_running,
                             ctx.catalog.cloud_models, ctx.catalog.local_models);
  std::string model = use_cloud ? agent.model
                                : llm::resolve_local_ollama_model(agent.model,
                                                                  ctx.catalog.cloud_models);
  // Loading needs the model name before the step takes it by move, and a failed load ends the node
  // before the step starts.
  CORVANE_RETURN_IF_ERROR(
      step::agent::load_model(loaded, model, use_cloud, session.stream(), session.run_id()));
  CORVANE_ASSIGN_OR_RETURN(
      runs::WorkflowStepRun run,
      step::agent::run_agent_step({session, node, agent, std::move(model), use_cloud}));
  return step::StepResult{.run = std::move(run)};
}

infra::Result<step::StepResult> run_tool_node(RunSession& session, const definition::WorkflowNode& node) {
  // Checked first, so that a missing command runner is an error before the step begins.
  if (session.ctx().commands == nullptr) {
    return infra::AppError::internal("commands are not available");
  }
  CORVANE_ASSIGN_OR_RETURN(runs::WorkflowStepRun run, step::tool::run_tool_step(session, node));
  return step::StepResult{.run = std::move(run)};
}

}  // namespace feature::workflow::executor

#include "feature/workflow/step/mcp_types.h"

#include "feature/workflow/delegation_table.h"
#include "feature/workflow/trace.h"
#include "infra/codec/json_writer.h"
#include "infra/codec/time.h"

namespace feature::workflow::step::mcp_types {

const std::string_view kAwaitingExternalDetail =
    "awaiting external MCP executor \u2014 use workflow_step_complete via MCP";

std::string policy_tool_name(const feature::agent::McpTarget& target) {
  if (target.tool_name && !target.tool_name->empty()) return *target.tool_name;
  return std::string(kDefaultToolName);
}

nlohmann::json mcp_tool_args(const McpStepInput& input, std::string_view user_prompt,
                             std::string_view system_prompt) {
  if (input.mcp_arguments) return *input.mcp_arguments;
  return {
      {"prompt", user_prompt},
      {"systemPrompt", system_prompt},
      {"workspaceRoot", input.workspace_root ? nlohmann::json(*input.workspace_root) : nullptr},
      {"runId", input.run_id},
      {"stepIndex", input.step_index},
      {"contextUri", context_uri(input.run_id, input.step_index)},
  };
}

std::string approval_record(const McpStepInput& input, std::string_view server_id,
                            std::string_view tool_name, const nlohmann::json& arguments) {
  const nlohmann::json record = {
      {"agentName", input.agent.name}, {"arguments", arguments}, {"phase", "mcp_tool"},
      {"serverId", server_id},         {"toolName", tool_name},
  };
  return infra::codec::to_compact(record);
}

WorkflowStepRun mcp_step_run(const McpStepInput& input, std::string status, std::string input_text,
                             std::optional<std::string> output, std::string started_at) {
  WorkflowStepRun step;
  step.node_id = input.node.id;
  step.agent_id = input.agent.id;
  step.agent_name = input.agent.name;
  step.status = std::move(status);
  step.input = std::move(input_text);
  step.output = std::move(output);
  step.started_at = std::move(started_at);
  step.completed_at = infra::codec::now_rfc3339();
  return step;
}

StageEvent step_stage_event(std::string stage, const McpStepInput& input,
                            std::optional<std::string> detail, std::optional<std::string> output) {
  StageEvent event;
  event.stage = std::move(stage);
  event.run_id = std::string(input.run_id);
  event.workflow_id = std::string(input.workflow_id);
  event.step_index = input.step_index;
  event.node_id = input.node.id;
  event.agent_name = input.agent.name;
  event.output = std::move(output);
  event.detail = std::move(detail);
  return event;
}

void log_mcp_trace(const McpStepInput& input, std::string_view tool_name,
                   std::string_view system_prompt, std::string_view user_prompt,
                   std::optional<std::pair<std::string_view, std::string_view>> server_and_response) {
  StepTrace trace;
  trace.backend = "mcp";
  trace.model = tool_name;
  trace.system_prompt = system_prompt;
  trace.user_prompt = user_prompt;
  if (server_and_response) {
    trace.mcp = StepTrace::Mcp{server_and_response->first, tool_name, server_and_response->second};
  }
  // The trace serves the run folder's record only; the step goes on without it.
  (void)log_step_trace(input.runs_dir, input.run_id, input.step_index, input.node.id, trace);
}

}  // namespace feature::workflow::step::mcp_types

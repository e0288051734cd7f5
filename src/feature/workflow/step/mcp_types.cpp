#include "feature/workflow/step/mcp_types.h"

#include "feature/workflow/best_effort.h"
#include "feature/workflow/delegation.h"
#include "feature/workflow/step/agent.h"
#include "feature/workflow/step/stage_event.h"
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

nlohmann::json mcp_tool_args(const McpStep& step, std::string_view user_prompt,
                             std::string_view system_prompt) {
  const executor::RunSession& session = step.session;
  if (session.resume.mcp_arguments) return *session.resume.mcp_arguments;
  const std::optional<std::string>& workspace_root = session.ctx().workspace_root;
  return {
      {"prompt", user_prompt},
      {"systemPrompt", system_prompt},
      {"workspaceRoot", workspace_root ? nlohmann::json(*workspace_root) : nullptr},
      {"runId", session.run_id()},
      {"stepIndex", session.step_index},
      {"contextUri", context_uri(session.run_id(), session.step_index)},
  };
}

std::string approval_record(const McpStep& step, const PendingMcpCall& call) {
  const nlohmann::json record = {
      {"agentName", step.agent.name},
      {"arguments", call.arguments},
      {"phase", status_name(ApprovalPhase::McpTool)},
      {"serverId", call.server_id},
      {"toolName", call.tool_name},
  };
  return infra::codec::to_compact(record);
}

WorkflowStepRun mcp_step_run(const McpStep& step, StepStatus status, std::string input_text,
                             std::optional<std::string> output, std::string started_at) {
  return agent::agent_step_run(step.node, step.agent, status, std::move(input_text),
                               std::move(output), std::nullopt, std::move(started_at),
                               infra::codec::now_rfc3339());
}

StageEvent step_stage_event(std::string stage, const McpStep& step,
                            std::optional<std::string> detail, std::optional<std::string> output) {
  StageEvent event = stage_event::step_stage_event(stage, step.session, step.node, step.agent.name,
                                                   std::move(detail), std::move(output));
  // An outside executor's step names its workflow, so a host can find the run it belongs to.
  event.workflow_id = step.session.run.workflow_id;
  return event;
}

void log_mcp_trace(const McpStep& step, std::string_view tool_name,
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
  const executor::RunSession& session = step.session;
  warn_if_failed(log_step_trace(session.runs_dir(), session.run_id(), session.step_index,
                                step.node.id, trace),
                 "prompt trace not written", session.run_id());
}

}  // namespace feature::workflow::step::mcp_types

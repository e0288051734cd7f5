#pragma once
// The records and small helpers of the MCP-backed agent step: the step, the tool-call
// arguments, the approval record, the step runs and stage events it makes, and its prompt
// traces.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "feature/agent/definition.h"
#include "feature/workflow/definition/definition.h"
#include "feature/workflow/progress/events.h"
#include "feature/workflow/runs/checkpoint.h"
#include "feature/workflow/runs/run.h"
#include "feature/workflow/step/step_context.h"

namespace feature::workflow::step::mcp_types {

// One MCP-backed step: the run's session (whose resume state says what the host approved), the
// node whose turn it is and its agent. Borrowed for the step.
struct McpStep {
  StepContext& session;
  const definition::WorkflowNode& node;
  const feature::agent::AgentDefinition& agent;
};

// "awaiting external MCP executor — use workflow_step_complete via MCP"
extern const std::string_view kAwaitingExternalDetail;
inline constexpr std::string_view kDefaultToolName = "default";
inline constexpr std::string_view kDefaultPolicy = "destructive";

// The target's toolName when present and not empty, else "default".
std::string policy_tool_name(const feature::agent::McpTarget& target);

// The approved arguments when there are some; else {"contextUri", "prompt", "runId",
// "stepIndex" (a number), "systemPrompt", "workspaceRoot" (or null)}.
nlohmann::json mcp_tool_args(const McpStep& step, std::string_view user_prompt,
                             std::string_view system_prompt);

// The call's approval as the host is shown it: compact JSON, keys sorted: agentName, arguments,
// phase "mcp_tool", serverId, toolName.
std::string approval_record(const McpStep& step, const runs::PendingMcpCall& call);

// The step run of the node's agent with the status and input text; completedAt is now.
runs::WorkflowStepRun mcp_step_run(const McpStep& step, StepStatus status, std::string input_text,
                             std::optional<std::string> output, std::string started_at);

// A stage event with runId, workflowId, stepIndex, nodeId and agentName set.
progress::StageEvent step_stage_event(progress::Stage stage, const McpStep& step,
                            std::optional<std::string> detail, std::optional<std::string> output);

// One prompt trace (backend "mcp", the tool name as model, not cloud) of the step; with
// `server_and_response` also the MCP members. A failure to write it is logged, and the step goes
// on without it.
void log_mcp_trace(const McpStep& step, std::string_view tool_name,
                   std::string_view system_prompt, std::string_view user_prompt,
                   std::optional<std::pair<std::string_view, std::string_view>> server_and_response);

}  // namespace feature::workflow::step::mcp_types

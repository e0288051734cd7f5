#pragma once
// The records and small helpers of the MCP-backed agent step: its input, the tool-call
// arguments, the approval record, the step runs and stage events it makes, and its prompt
// traces.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "feature/agent/definition.h"
#include "feature/llm/endpoints.h"
#include "feature/skills/types.h"
#include "feature/workflow/checkpoint.h"
#include "feature/workflow/definition.h"
#include "feature/workflow/events.h"
#include "feature/workflow/run.h"

namespace feature::workflow::step::mcp_types {

// One MCP-backed step. Owns the approved arguments and call; borrows the rest from the run,
// which outlives the step.
struct McpStepInput {
  // What the host approved (edited, or as saved) on a resume after an MCP approval.
  std::optional<nlohmann::json> mcp_arguments;
  const WorkflowNode& node;
  const feature::agent::AgentDefinition& agent;
  std::string_view run_id;
  std::string_view workflow_id;
  std::string_view initial_input;
  std::string_view previous_output;
  const std::vector<WorkflowStepRun>& steps;
  const skills::SkillsListParams& skills;
  const WorkflowDefinition& workflow;
  const std::vector<std::string>& execution_order;
  std::uint64_t step_index = 0;
  std::optional<std::string> task_id;
  std::optional<std::string> workspace_root;
  std::optional<std::string> data_root;
  std::optional<std::filesystem::path> runs_dir;
  // The host approved this step's tool call.
  bool mcp_approved = false;
  // The server and tool that approval was given for (the parked run's pending call); an
  // approval covers that call only.
  std::optional<PendingMcpCall> approved_call;
  // The run's revision budget, carried by the checkpoint the step writes.
  std::optional<std::uint32_t> loop_remaining;
  // Where prompt building embeds the lessons query.
  const llm::OllamaEndpoints& endpoints = llm::default_ollama_endpoints();
};

// "awaiting external MCP executor — use workflow_step_complete via MCP"
extern const std::string_view kAwaitingExternalDetail;
inline constexpr std::string_view kDefaultToolName = "default";
inline constexpr std::string_view kDefaultPolicy = "destructive";

// The target's toolName when present and not empty, else "default".
std::string policy_tool_name(const feature::agent::McpTarget& target);

// The approved arguments when there are some; else {"contextUri", "prompt", "runId",
// "stepIndex" (a number), "systemPrompt", "workspaceRoot" (or null)}.
nlohmann::json mcp_tool_args(const McpStepInput& input, std::string_view user_prompt,
                             std::string_view system_prompt);

// Compact JSON, keys sorted: agentName, arguments, phase "mcp_tool", serverId, toolName.
std::string approval_record(const McpStepInput& input, std::string_view server_id,
                            std::string_view tool_name, const nlohmann::json& arguments);

// The step run of the node's agent with the status and input text; completedAt is now.
WorkflowStepRun mcp_step_run(const McpStepInput& input, std::string status, std::string input_text,
                             std::optional<std::string> output, std::string started_at);

// A stage event with runId, workflowId, stepIndex, nodeId and agentName set.
StageEvent step_stage_event(std::string stage, const McpStepInput& input,
                            std::optional<std::string> detail, std::optional<std::string> output);

// One prompt trace (backend "mcp", the tool name as model, not cloud) of the step; with
// `server_and_response` also the MCP members. A failure to write it is ignored.
void log_mcp_trace(const McpStepInput& input, std::string_view tool_name,
                   std::string_view system_prompt, std::string_view user_prompt,
                   std::optional<std::pair<std::string_view, std::string_view>> server_and_response);

}  // namespace feature::workflow::step::mcp_types

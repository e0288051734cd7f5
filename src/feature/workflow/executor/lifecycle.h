#pragma once
// Where the run loop hands over an executable node: agent nodes (answered by an Ollama model
// or by an MCP-backed step) and tool nodes (one of the system's commands, run in process). Each
// returns the step's run record, whose status the step handling reads; an error ends the run.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "feature/workflow/definition.h"
#include "feature/workflow/executor/state.h"
#include "feature/workflow/run.h"
#include "feature/workflow/step/agent.h"
#include "infra/call_context.h"
#include "infra/result.h"

namespace feature::workflow::executor::lifecycle {

// Resolves the node's agent and runs it: "mcp" (exactly) as an MCP-backed step, anything else
// on Ollama, local or cloud as the catalog routes it, with the right model loaded first.
// `loop_remaining` is the run's revision budget, which an MCP-backed step's own checkpoint keeps.
infra::Result<WorkflowStepRun> process_agent_node(
    const ExecutionContext& ctx, const WorkflowDefinition& workflow, const WorkflowNode& node,
    step::agent::LoadedModel& loaded, std::string_view run_id, const WorkflowRun& run,
    std::uint64_t step_index, std::string_view previous_output,
    const std::vector<std::string>& order, const ResumeState& resume,
    std::optional<std::uint32_t> loop_remaining, const infra::CallContext& tx);

// Runs the node's tool definition through the context's command runner.
infra::Result<WorkflowStepRun> process_tool_node(const ExecutionContext& ctx,
                                                 const WorkflowNode& node, std::string_view run_id,
                                                 const WorkflowRun& run, std::uint64_t step_index,
                                                 std::string_view previous_output,
                                                 const infra::CallContext& tx);

}  // namespace feature::workflow::executor::lifecycle

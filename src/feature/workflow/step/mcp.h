#pragma once
// The MCP-backed agent step: an agent answered by a tool on an outside MCP server, or, when the
// call cannot be made, by an outside executor that takes the step over through the sidecar's
// own MCP server. Runs on the run's work thread and blocks it for the tool call.

#include "feature/workflow/step/mcp_types.h"
#include "feature/workflow/step/step_result.h"
#include "infra/result.h"

namespace feature::workflow::step::mcp {

using mcp_types::McpStep;

// Builds the prompts, announces the step and registers it as a delegated step, then, by the
// agent's approval policy judged on the tool that will actually run:
// - parks it for approval ("awaiting_mcp_approval", the approval record's text as input and the
//   call to approve in the result), unless the host approved this very server and tool;
// - or calls the tool: its answer completes the step ("completed"); no outside executor can
//   complete or fail the step while the run executes;
// - or, when the call (or the tool listing) fails, writes the checkpoint that waits for an
//   outside executor ("awaiting_external").
// Connecting, the listing and the call each end within the target's time-out. A stop of the
// run or the host leaving ends the step before its call goes out (the run then pauses); a
// call already sent runs to its answer or time-out.
// Errors: InvalidParams "mcp agent missing mcpTarget"; prompt building's; a stage event that
// cannot be sent; the delegated step's or the checkpoint's write.
infra::Result<StepResult> run_mcp_agent_step(const McpStep& step);

}  // namespace feature::workflow::step::mcp

#pragma once
// Where the run loop hands over an executable node: agent nodes (answered by an Ollama model
// or by an MCP-backed step) and tool nodes (one of the system's commands, run in process). Each
// returns the step's result, whose run status the step handling reads; an error ends the run.

#include "feature/workflow/definition/definition.h"
#include "feature/workflow/executor/run_session.h"
#include "feature/workflow/step/agent.h"
#include "feature/workflow/step/step_result.h"
#include "infra/result.h"

namespace feature::workflow::executor {

// Resolves the node's agent and runs it: "mcp" (exactly) as an MCP-backed step, anything else
// on Ollama, local or cloud as the catalog routes it, with its model loaded first into the
// empty `loaded`, which the caller releases after the node.
infra::Result<step::StepResult> run_agent_node(RunSession& session, const definition::WorkflowNode& node,
                                               step::agent::LoadedModel& loaded);

// Runs the node's tool definition through the context's command runner.
infra::Result<step::StepResult> run_tool_node(RunSession& session, const definition::WorkflowNode& node);

}  // namespace feature::workflow::executor

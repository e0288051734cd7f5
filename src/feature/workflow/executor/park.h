#pragma once
// Parking a run (the RunSession members pause, park_before, park_for_approval and park_external
// are defined beside these), and what a park reads off a step or a node.

#include <optional>
#include <string>
#include <string_view>

#include "feature/workflow/checkpoint.h"
#include "feature/workflow/definition.h"
#include "feature/workflow/executor/run_session.h"
#include "infra/result.h"

namespace feature::workflow::executor {

// {"serverId": text, "toolName": text, "arguments": any} read from the text, else none.
std::optional<PendingMcpCall> pending_mcp_from_input(std::string_view input);

// The compact preview JSON of an agent node's prompts, or none when its agent is not found.
infra::Result<std::optional<std::string>> agent_before_preview(const RunSession& session,
                                                               const WorkflowNode& node);

}  // namespace feature::workflow::executor

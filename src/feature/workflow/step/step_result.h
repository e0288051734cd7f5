#pragma once
// StepResult: what a step hands to the step handling, its run record and, for a step parked for
// the host's approval of an MCP tool call, that call as the checkpoint keeps it.

#include <optional>

#include "feature/workflow/checkpoint.h"
#include "feature/workflow/run.h"

namespace feature::workflow::step {

struct StepResult {
  WorkflowStepRun run;
  // With the status "awaiting_mcp_approval": the server, tool and arguments that the host is
  // asked to approve; a resume approves this call and no other.
  std::optional<PendingMcpCall> pending_mcp_call = std::nullopt;

  bool operator==(const StepResult&) const = default;
};

}  // namespace feature::workflow::step

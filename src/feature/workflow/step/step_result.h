#pragma once
// StepResult: what a step hands to the step handling, its run record and, for a step parked for
// the host's approval of an MCP tool call, that call as the checkpoint keeps it.

#include <optional>

#include "feature/workflow/runs/checkpoint.h"
#include "feature/workflow/runs/run.h"

namespace feature::workflow::step {

struct StepResult {
  runs::WorkflowStepRun run;
  // With the status "awaiting_mcp_approval": the server, tool and arguments that the host is
  // asked to approve; a resume approves this call and no other.
  std::optional<runs::PendingMcpCall> pending_mcp_call = std::nullopt;

  bool operator==(const StepResult&) const = default;
};

}  // namespace feature::workflow::step

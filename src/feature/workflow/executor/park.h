#pragma once
// Parking a run (the RunSession members pause, park_before, park_for_approval and park_external
// are defined beside this), and the preview a park before an agent node shows.

#include <optional>
#include <string>

#include "feature/workflow/definition/definition.h"
#include "feature/workflow/executor/run_session.h"
#include "infra/result.h"

namespace feature::workflow::executor {

// The compact preview JSON of an agent node's prompts, or none when its agent is not found.
infra::Result<std::optional<std::string>> agent_before_preview(const RunSession& session,
                                                               const definition::WorkflowNode& node);

}  // namespace feature::workflow::executor

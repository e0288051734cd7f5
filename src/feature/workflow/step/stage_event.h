#pragma once
// The stage events a step sends about itself, and their mirror in the run's action log.

#include <optional>
#include <string>
#include <string_view>

#include "feature/workflow/definition/definition.h"
#include "feature/workflow/progress/events.h"
#include "feature/workflow/status.h"
#include "infra/result.h"

namespace feature::workflow::step {
class StepContext;
}

namespace feature::workflow::step::stage_event {

// A stage event of the step that `session` stands at, the turn of `node`, run by the agent or
// tool called `name`: runId, stepIndex, nodeId and agentName set, with the detail and output
// given.
progress::StageEvent step_stage_event(progress::Stage stage, const StepContext& session,
                            const definition::WorkflowNode& node, std::string_view name,
                            std::optional<std::string> detail = std::nullopt,
                            std::optional<std::string> output = std::nullopt);

// Sends the event on the run's stream, whose error is returned, then mirrors it in the action
// log under `kind` with `status`. An entry that cannot be written is logged
// and the step goes on without it.
infra::Status send_step_event(const StepContext& session, const progress::StageEvent& event,
                              StepKind kind, StepStatus status);

}  // namespace feature::workflow::step::stage_event

#pragma once
// What a step's run record means for the run: park it for an MCP tool approval or an outside
// executor, pause it after a cancellation, fail it, or record the completed step and then ask
// for an approval after it, jump back for a revision, or go on.

#include <cstdint>
#include <optional>
#include <string_view>

#include "feature/workflow/checkpoint.h"
#include "feature/workflow/definition.h"
#include "feature/workflow/executor/state.h"
#include "feature/workflow/run.h"
#include "infra/result.h"

namespace feature::workflow::executor::step_flow {

infra::Result<StepOutcome> handle_step_outcome(const StepFlowContext& flow,
                                               const WorkflowNode& node, WorkflowStepRun step,
                                               std::uint64_t step_index,
                                               std::string_view previous_output,
                                               std::optional<std::uint32_t> loop_remaining);

// Records the completed step (the last of the run's steps) in the run folder and saves the
// run at the next step index. `loop_remaining` is the budget the run goes on with and
// `resume_at` where it goes on.
infra::Status persist_step(const StepFlowContext& flow, std::uint64_t step_index,
                           std::string_view output, std::optional<std::uint32_t> loop_remaining,
                           std::optional<ResumePoint> resume_at = std::nullopt);

}  // namespace feature::workflow::executor::step_flow

#pragma once
// What a step's run record means for the run: park it for an MCP tool approval or an outside
// executor, pause it after a cancellation, fail it, or record the completed step and then ask
// for an approval after it, jump back for a revision, or go on.

#include <cstddef>
#include <cstdint>

#include "feature/workflow/definition/definition.h"
#include "feature/workflow/executor/run_session.h"
#include "feature/workflow/runs/run.h"
#include "feature/workflow/step/step_result.h"
#include "infra/result.h"

namespace feature::workflow::executor {

// The step handling's answer to the loop.
struct StepOutcome {
  enum class Kind { Stop, Continue, Jump };
  Kind kind = Kind::Continue;
  // Jump only: the position in the order to go on at and the iterations left.
  std::size_t index = 0;
  std::uint32_t loop_remaining = 0;

  static StepOutcome stop() { return {Kind::Stop}; }
  static StepOutcome next() { return {Kind::Continue}; }
  static StepOutcome jump(std::size_t index, std::uint32_t left) {
    return {Kind::Jump, index, left};
  }
  bool operator==(const StepOutcome&) const = default;
};

// The session stands at the step `node` ran as; a completed step is appended to its run. A step
// parked for an MCP tool approval keeps the result's call in the checkpoint.
infra::Result<StepOutcome> handle_step_outcome(RunSession& session, const definition::WorkflowNode& node,
                                               step::StepResult result);

}  // namespace feature::workflow::executor

#pragma once
// RunText: the stored texts of one executing run, state.json and the run row's content, kept
// piece by piece. The engine saves the whole run after every step; encoding every earlier
// step again on each save made a step cost more the more steps came before it. Here each step
// is encoded once and a save joins the pieces. The bytes are exactly those of
// encode_pretty_json(checkpoint) and encode_json_text(run).
//
// A run only appends steps and changes only its newest one (a tool step may rewrite its output
// as it is saved), so the steps before the newest are taken as final once seen, and the newest
// is written anew on every save. A final step's texts are kept only while they are small: a
// large output (a model's long reply, a tool's document) is not held twice more for the run's
// life, but written again from the step at each save, which costs what writing it costs.
// Used by one thread at a time.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "feature/workflow/runs/checkpoint.h"
#include "feature/workflow/runs/run.h"

namespace feature::workflow::runs {

class RunText {
 public:
  // `execution_order` is the order every checkpoint of this run carries.
  explicit RunText(const std::vector<std::string>& execution_order);

  // The text of state.json for `head` with `steps` as its completedSteps, the run's order as
  // its executionOrder and `previous_output` as its previousOutput (head's own three are not
  // read, so a caller need not copy a long output into it).
  std::string checkpoint_text(const WorkflowCheckpoint& head,
                              const std::vector<WorkflowStepRun>& steps,
                              std::string_view previous_output);
  // The run row's content for `run`.
  std::string row_text(const WorkflowRun& run);

 private:
  // A final step's pretty text as it stands in completedSteps, and its compact text.
  struct StepTexts {
    std::string pretty;
    std::string compact;
  };

  // Brings the kept texts up to the final steps of `steps`: a list shorter than the one seen
  // starts over.
  void sync(const std::vector<WorkflowStepRun>& steps);
  // Appends step `i` of `steps` (in sync), pretty or compact.
  void append_step(std::string& out, const std::vector<WorkflowStepRun>& steps, std::size_t i,
                   bool pretty) const;

  std::string order_text_;
  // Per final step, its texts, or none for a step too large to keep.
  std::vector<std::optional<StepTexts>> final_;
};

}  // namespace feature::workflow::runs

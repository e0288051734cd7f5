#pragma once
// RunText: the stored texts of one executing run, state.json and the run row's content, kept
// piece by piece. The engine saves the whole run after every step; encoding every earlier
// step again on each save made a step cost more the more steps came before it. Here each step
// is encoded once and a save joins the pieces. The bytes are exactly those of
// encode_pretty_json(checkpoint) and encode_json_text(run).
//
// A run only appends steps and changes only its newest one (a tool step may rewrite its output
// as it is saved), so the steps before the last are taken as final once seen, and the last is
// encoded again on every save. Used by one thread at a time.

#include <cstddef>
#include <string>
#include <vector>

#include "feature/workflow/checkpoint.h"
#include "feature/workflow/run.h"

namespace feature::workflow {

class RunText {
 public:
  // `execution_order` is the order every checkpoint of this run carries.
  explicit RunText(const std::vector<std::string>& execution_order);

  // The text of state.json for `head` with `steps` as its completedSteps and the run's order
  // as its executionOrder (head's own two lists are not read).
  std::string checkpoint_text(const WorkflowCheckpoint& head,
                              const std::vector<WorkflowStepRun>& steps);
  // The run row's content for `run`.
  std::string row_text(const WorkflowRun& run);

 private:
  // Brings both step texts up to `steps`: a list shorter than the one seen starts over.
  void sync(const std::vector<WorkflowStepRun>& steps);

  std::string order_text_;
  // Per step: its pretty text as it stands in completedSteps, and its compact text.
  std::vector<std::string> pretty_;
  std::vector<std::string> compact_;
};

}  // namespace feature::workflow

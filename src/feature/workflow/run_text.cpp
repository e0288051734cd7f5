/*
 * Joins an executing run's saved texts from step pieces kept between saves. Both text methods call
 * sync first, then hand the encoder a callback that writes the kept pieces for the list fields and
 * returns false for the other keys, leaving those to the encoder. The pretty and compact lists
 * stay the same length, one entry per step.
 */
#include "feature/workflow/run_text.h"

#include <string_view>

#include "infra/codec/record_text.h"

namespace feature::workflow {

namespace codec = infra::codec;

namespace {

// A pretty list at depth 1 of pieces already at depth 2.
void append_pretty_list(std::string& out, const std::vector<std::string>& pieces) {
  if (pieces.empty()) {
    out += "[]";
    return;
  }
  out += '[';
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) out += ',';
    out += "\n    ";
    out += pieces[i];
  }
  out += "\n  ]";
}

}  // namespace

RunText::RunText(const std::vector<std::string>& execution_order)
    : order_text_(codec::to_pretty_at(codec::encode_ordered(execution_order), 1)) {}

void RunText::sync(const std::vector<WorkflowStepRun>& steps) {
  // Fewer steps than pieces means the kept pieces no longer match, so all are encoded again.
  if (steps.size() < pretty_.size()) {
    pretty_.clear();
    compact_.clear();
  }
  // The last step seen may have changed since; every one before it is final.
  if (!pretty_.empty()) {
    pretty_.pop_back();
    compact_.pop_back();
  }
  // With 3 pieces kept and 4 steps given, the third was dropped above, so indexes 2 and 3 are
  // encoded and the first two reused.
  for (std::size_t i = pretty_.size(); i < steps.size(); ++i) {
    pretty_.push_back(codec::to_pretty_at(codec::encode_ordered(steps[i]), 2));
    compact_.push_back(codec::encode_json_text(steps[i]));
  }
}

std::string RunText::checkpoint_text(const WorkflowCheckpoint& head,
                                     const std::vector<WorkflowStepRun>& steps) {
  sync(steps);
  return codec::encode_pretty_json_with(head, [&](std::string_view key, std::string& out) {
    if (key == "completedSteps") {
      append_pretty_list(out, pretty_);
      return true;
    }
    if (key == "executionOrder") {
      out += order_text_;
      return true;
    }
    return false;
  });
}

std::string RunText::row_text(const WorkflowRun& run) {
  sync(run.steps);
  return codec::encode_json_text_with(run, [&](std::string_view key, std::string& out) {
    if (key != "steps") return false;
    out += '[';
    for (std::size_t i = 0; i < compact_.size(); ++i) {
      if (i > 0) out += ',';
      out += compact_[i];
    }
    out += ']';
    return true;
  });
}

}  // namespace feature::workflow

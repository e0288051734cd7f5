#include "feature/workflow/runs/run_text.h"

#include <string_view>

#include "infra/codec/record_text.h"

namespace feature::workflow::runs {

namespace codec = infra::codec;

namespace {

// The largest compact text of a final step that is kept (with its pretty text beside it).
constexpr std::size_t kKeptStepBytes = 64 * 1024;

// How far down a step stands in state.json: an element of completedSteps.
constexpr std::size_t kStepDepth = 2;

// Room for a run's text: its steps' texts with some for escapes and the fields around them.
// Too little costs only a copy as the text grows; room never written is never touched.
std::size_t text_room(const std::vector<WorkflowStepRun>& steps, std::size_t more) {
  auto size = [](const std::optional<std::string>& text) { return text ? text->size() : 0; };
  std::size_t bytes = more;
  for (const WorkflowStepRun& step : steps) {
    bytes += step.input.size() + size(step.output) + size(step.error) + 1024;
  }
  return bytes + bytes / 8 + 4096;
}

}  // namespace

RunText::RunText(const std::vector<std::string>& execution_order)
    : order_text_(codec::to_pretty_at(codec::encode_ordered(execution_order), 1)) {}

void RunText::sync(const std::vector<WorkflowStepRun>& steps) {
  if (steps.size() <= final_.size()) final_.clear();
  for (std::size_t i = final_.size(); i + 1 < steps.size(); ++i) {
    std::string compact = codec::encode_json_text(steps[i]);
    if (compact.size() > kKeptStepBytes) {
      final_.emplace_back();
      continue;
    }
    std::string pretty;
    codec::append_pretty_value_text(pretty, steps[i], kStepDepth);
    final_.push_back(StepTexts{std::move(pretty), std::move(compact)});
  }
}

void RunText::append_step(std::string& out, const std::vector<WorkflowStepRun>& steps,
                          std::size_t i, bool pretty) const {
  if (i < final_.size() && final_[i]) {
    out += pretty ? final_[i]->pretty : final_[i]->compact;
  } else if (pretty) {
    codec::append_pretty_value_text(out, steps[i], kStepDepth);
  } else {
    codec::append_value_text(out, steps[i]);
  }
}

std::string RunText::checkpoint_text(const WorkflowCheckpoint& head,
                                     const std::vector<WorkflowStepRun>& steps,
                                     std::string_view previous_output) {
  sync(steps);
  return codec::encode_pretty_json_with(head, [&](std::string_view key, std::string& out) {
    if (key == "previousOutput") {
      codec::append_json_string(out, previous_output);
      return true;
    }
    if (key == "completedSteps") {
      // A pretty list at depth 1 of steps at depth 2.
      if (steps.empty()) {
        out += "[]";
        return true;
      }
      out += '[';
      for (std::size_t i = 0; i < steps.size(); ++i) {
        if (i > 0) out += ',';
        out += "\n    ";
        append_step(out, steps, i, /*pretty=*/true);
      }
      out += "\n  ]";
      return true;
    }
    if (key == "executionOrder") {
      out += order_text_;
      return true;
    }
    return false;
  }, text_room(steps, previous_output.size() + order_text_.size()));
}

std::string RunText::row_text(const WorkflowRun& run) {
  sync(run.steps);
  return codec::encode_json_text_with(run, [&](std::string_view key, std::string& out) {
    if (key != "steps") return false;
    out += '[';
    for (std::size_t i = 0; i < run.steps.size(); ++i) {
      if (i > 0) out += ',';
      append_step(out, run.steps, i, /*pretty=*/false);
    }
    out += ']';
    return true;
  }, text_room(run.steps, run.initial_input.size()));
}

}  // namespace feature::workflow::runs

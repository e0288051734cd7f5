#pragma once
// Drawing one lesson from a completed run: a local chat model condenses the outputs of the
// run's first steps, and the lesson is embedded for later search. Nothing is stored here.

#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "feature/lessons/lesson.h"
#include "feature/llm/endpoints.h"
#include "infra/result.h"

namespace feature::lessons::extract {

inline constexpr std::string_view kLessonModel = "llama3.1:8b";
inline constexpr std::string_view kEmbeddingModel = "nomic-embed-text";
inline constexpr std::string_view kLessonPrompt =
    "Summarize one actionable lesson from this workflow output in 1-2 sentences:\n\n";
inline constexpr std::string_view kOutputSeparator = "\n---\n";
inline constexpr std::size_t kStepsUsed = 3;
// Least lengths in UTF-8 bytes after trimming: below them no model is asked / no lesson kept.
inline constexpr std::size_t kMinOutputBytes = 40;
inline constexpr std::size_t kMinReplyBytes = 20;

// What a lesson is drawn from: the fields of one finished run.
struct FinishedRun {
  bool completed = false;  // the run's status is "completed"
  std::string workflow_id;
  std::optional<std::string> task_id;
  // Every step's output in run order; none for a step that gave none. Borrowed from the run
  // for the call: a long output is not copied.
  std::vector<std::optional<std::string_view>> step_outputs;
  // The agent of the run's last step.
  std::optional<std::string> last_agent_id;
};

// No lesson for a run that is not completed, has no steps, too little output or too short
// a reply. A failed chat is the gateway's error; a failed embedding leaves the lesson's
// embedding empty (such a lesson is never found again). Runs on the caller's thread; `cancel`
// ends the model requests.
infra::Result<std::optional<AgentLesson>> extract_lesson_from_run(
    const FinishedRun& run, const llm::OllamaEndpoints& endpoints,
    std::stop_token cancel);

}  // namespace feature::lessons::extract

/*
 * Asks a chat model for a lesson from a completed run's step outputs, then embeds the reply and
 * packs both into a record. Too little output or too short a reply gives an empty optional, and a
 * failed chat call is an error. A failed embedding still gives a lesson, with an empty vector.
 */
#include "feature/lessons/extract.h"

#include <utility>

#include "feature/llm/chat.h"
#include "feature/llm/embed.h"
#include "infra/codec/time.h"
#include "infra/codec/unicode.h"
#include "infra/codec/uuid.h"

namespace feature::lessons::extract {

infra::Result<std::optional<AgentLesson>> extract_lesson_from_run(
    const FinishedRun& run, const llm::OllamaEndpoints& endpoints,
    std::stop_token cancel) {
  using Found = std::optional<AgentLesson>;
  if (!run.completed || run.step_outputs.empty()) return Found();

  // The prompt, and the outputs joined after it.
  std::string prompt(kLessonPrompt);
  std::size_t used = 0;
  for (const auto& output : run.step_outputs) {
    if (used == kStepsUsed) break;
    // A step without output does not use up the limit, but an empty string does.
    if (!output) continue;
    if (used++ > 0) prompt += kOutputSeparator;
    prompt += *output;
  }
  // Skips the fixed prompt, so its length cannot help meet the minimum.
  const std::string_view joined = std::string_view(prompt).substr(kLessonPrompt.size());
  if (infra::codec::trim(joined).size() < kMinOutputBytes) return Found();

  // The gateway cuts the prompt to its character limit; it is not cut again here.
  CORVANE_ASSIGN_OR_RETURN(std::string reply,
                           llm::ollama_chat_once(kLessonModel, prompt, endpoints, cancel));
  if (infra::codec::trim(reply).size() < kMinReplyBytes) return Found();

  // Must come before the reply is moved into the lesson.
  auto embedding = llm::embed_text(kEmbeddingModel, reply, endpoints, std::move(cancel));
  AgentLesson lesson{
      infra::codec::new_uuid_v4(),
      run.last_agent_id,
      run.workflow_id,
      run.task_id,
      std::move(reply),
      embedding.ok() ? std::move(*embedding) : std::vector<float>{},
      infra::codec::now_rfc3339(),
  };
  return Found(std::move(lesson));
}

}  // namespace feature::lessons::extract

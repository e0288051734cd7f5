/*
 * Turns a query into a short bullet list of stored lessons. The query is embedded first, then a
 * bounded set of candidates is read from storage, scored in memory, filtered, sorted and cut to
 * the requested number. An embedding failure gives an empty text, while a storage failure goes
 * back to the caller.
 */
#include "feature/lessons/search.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "feature/lessons/extract.h"
#include "feature/lessons/store.h"
#include "feature/llm/embed.h"

namespace feature::lessons::search {

infra::Result<std::string> find_lessons_for_prompt(infra::storage::sqlite::Database& storage,
                                                   std::string_view query,
                                                   std::optional<std::string_view> agent_id,
                                                   std::optional<std::string_view> task_id,
                                                   std::size_t top_k,
                                                   const llm::OllamaEndpoints& endpoints,
                                                   std::stop_token cancel) {
  auto query_embedding =
      llm::embed_text(extract::kEmbeddingModel, query, endpoints, std::move(cancel));
  // An empty vector scores 0 against everything, so storage is not read for it.
  if (!query_embedding.ok() || query_embedding->empty()) return std::string();

  CORVANE_ASSIGN_OR_RETURN(std::vector<AgentLesson> lessons,
                           list_agent_lessons(storage, agent_id, task_id, kCandidates));
  // Points into `lessons`, which must not change or go away before the text is built.
  struct Scored {
    float score;
    const AgentLesson* lesson;
  };
  std::vector<Scored> kept;
  for (const AgentLesson& lesson : lessons) {
    if (lesson.embedding.empty()) continue;
    float score = llm::cosine_similarity(*query_embedding, lesson.embedding);
    // NaN also fails this comparison, which keeps it out of the sort, where it would break the
    // ordering.
    if (score > kMinScore) kept.push_back({score, &lesson});
  }
  // Stable, so equal scores keep storage's newest-first order.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Scored& a, const Scored& b) { return a.score > b.score; });

  std::string text;
  for (std::size_t i = 0; i < kept.size() && i < top_k; ++i) {
    if (i > 0) text += '\n';
    text += "- " + kept[i].lesson->text;
  }
  return text;
}

}  // namespace feature::lessons::search

#pragma once
// Finding the lessons that fit a step: the stored lessons of the agent (and task) ranked by
// the cosine similarity of their embeddings to the embedding of the step's input.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "feature/llm/endpoints.h"
#include "infra/result.h"

namespace infra::storage::sqlite { class Database; }

namespace feature::lessons::search {

// Candidates read per search, newest first.
inline constexpr std::int64_t kCandidates = 100;
// A lesson is kept only when it scores strictly above this.
inline constexpr float kMinScore = 0.3f;

// At most `top_k` lines "- {text}", best score first (equal scores newest first), joined
// with "\n". The empty text when the query cannot be embedded or nothing scores high enough;
// a storage failure is returned. Runs on the caller's thread; `cancel` ends the embedding
// request (the query is then not embedded).
infra::Result<std::string> find_lessons_for_prompt(
    infra::storage::sqlite::Database& storage, std::string_view query,
    std::optional<std::string_view> agent_id, std::optional<std::string_view> task_id,
    std::size_t top_k, const llm::OllamaEndpoints& endpoints, std::stop_token cancel);

}  // namespace feature::lessons::search

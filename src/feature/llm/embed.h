#pragma once
// Embeddings from the local Ollama server, and their comparison.

#include <stop_token>
#include <string_view>
#include <vector>

#include "feature/llm/endpoints.h"
#include "infra/result.h"

namespace feature::llm {

// The embedding vector of `text` (sent whole) by `model`, possibly empty. The request is bounded
// by a total time-out of 120 s and ends when `cancel` fires. Failures are AppError Internal.
infra::Result<std::vector<float>> embed_text(
    std::string_view model, std::string_view text,
    const OllamaEndpoints& endpoints, std::stop_token cancel);

// Cosine of the angle between two vectors, accumulated in float; 0 when the lengths differ,
// the first is empty, or either norm is 0.
float cosine_similarity(const std::vector<float>& a, const std::vector<float>& b);

}  // namespace feature::llm

#pragma once
// Asking a model to write an infographic from source material.

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "feature/llm/endpoints.h"
#include "feature/infographic/types.h"
#include "infra/result.h"

namespace feature::infographic {

// The fixed drafting system prompt (561 bytes).
extern const std::string_view kDraftSystemPrompt;

// The instructions section when the brief is not blank, then "From this material, produce
// infographic JSON:\n\n" and the material's first 32,000 characters, untrimmed.
std::string build_draft_user_prompt(std::string_view markdown, const std::optional<std::string>& brief);

// Blank material fails with "payload is empty" before any call. Otherwise one chat whose reply
// is read with parse_infographic_payload; errors come back unchanged. Not validated here.
// The chat goes to `endpoints`; `cancel` ends the model request.
infra::Result<InfographicPayload> draft_infographic_from_markdown(
    std::string_view model, bool use_cloud, std::string_view markdown,
    const std::optional<std::string>& skill_context, const std::optional<std::string>& brief,
    const llm::OllamaEndpoints& endpoints, std::stop_token cancel);

}  // namespace feature::infographic

#pragma once
// Asking a model to write a slide deck from a source document.

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "feature/llm/endpoints.h"
#include "feature/presentation/types.h"
#include "infra/result.h"

namespace feature::presentation {

// The fixed drafting system prompt (451 bytes).
extern const std::string_view kDraftSystemPrompt;

// The instructions section when the brief is not blank, then "Generate exactly {n} slides as
// JSON from this document:\n\n" and the document's first 32,000 characters, untrimmed.
std::string build_draft_user_prompt(std::string_view markdown, std::uint32_t expected_slide_count,
                                    const std::optional<std::string>& brief);

// A blank document fails with "payload is empty" before any call. Otherwise one chat (system
// prompt extended by the skill context) whose reply is read with parse_presentation_payload;
// the chat's and the reader's errors come back unchanged. The deck is not validated here.
// The chat goes to `endpoints`; `cancel` ends the model request.
infra::Result<PresentationPayload> draft_presentation_from_markdown(
    std::string_view model, bool use_cloud, std::string_view markdown,
    std::uint32_t expected_slide_count, const std::optional<std::string>& skill_context,
    const std::optional<std::string>& brief, const llm::OllamaEndpoints& endpoints,
    std::stop_token cancel);

}  // namespace feature::presentation

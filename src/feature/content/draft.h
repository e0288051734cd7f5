#pragma once
// The drafting scheme that slide decks and infographics share: one model call with a fixed
// system prompt (extended by the skill context) that is asked for JSON.

#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "feature/llm/endpoints.h"
#include "infra/result.h"

namespace feature::content {

// The source material's share of a drafting prompt, in characters.
inline constexpr std::size_t kMaxMaterialChars = 32000;

// "## {heading}\n", the trimmed brief and "\n\n" when the brief is present and not blank;
// otherwise nothing.
std::string instructions_section(std::string_view heading, const std::optional<std::string>& brief);

// Fails with InvalidParams "payload is empty" when `material` is blank (nothing is sent).
// Otherwise sends one chat: the system prompt is `system_base`, followed by a blank line and the
// skill context when that is not blank; the user prompt as given (the chat cuts it to 32,000
// characters). Returns the reply text, trimmed and never empty, or the chat's error unchanged.
// The chat goes to `endpoints`; `cancel` ends the model request (the caller has left).
infra::Result<std::string> draft_reply(std::string_view model, bool use_cloud,
                                       std::string_view material, std::string_view system_base,
                                       const std::optional<std::string>& skill_context,
                                       std::string_view user_prompt,
                                       const llm::OllamaEndpoints& endpoints,
                                       std::stop_token cancel);

}  // namespace feature::content

/*
 * Supplies two separate steps of drafting: formatting the optional brief as a prompt section, and
 * sending one chat for the reply. Neither calls the other, so a caller that wants the brief in the
 * prompt must put it there before draft_reply.
 */
#include "feature/content/draft.h"

#include <utility>

#include "feature/content/json_extract.h"
#include "feature/llm/chat.h"
#include "feature/llm/system_prompt.h"
#include "infra/codec/unicode.h"

namespace feature::content {

// Heading "Brief" with the text " short " gives "## Brief\nshort\n\n"; the closing blank line
// separates it from whatever is appended next.
std::string instructions_section(std::string_view heading, const std::optional<std::string>& brief) {
  if (!brief) return {};
  std::string_view trimmed = infra::codec::trim(*brief);
  if (trimmed.empty()) return {};
  std::string out = "## ";
  out += heading;
  out += '\n';
  out += trimmed;
  out += "\n\n";
  return out;
}

infra::Result<std::string> draft_reply(std::string_view model, bool use_cloud,
                                       std::string_view material, std::string_view system_base,
                                       const std::optional<std::string>& skill_context,
                                       std::string_view user_prompt,
                                       const llm::OllamaEndpoints& endpoints,
                                       std::stop_token cancel) {
  // The material is only tested here, never sent: user_prompt must already contain it.
  if (infra::codec::trim(material).empty()) {
    return infra::AppError::invalid_params(std::string(kPayloadEmpty));
  }
  const std::string system =
      llm::build_system_prompt(system_base, std::nullopt, skill_context, std::nullopt);
  return llm::ollama_chat_with_system(model, system, user_prompt, use_cloud, endpoints,
                                      std::move(cancel));
}

}  // namespace feature::content

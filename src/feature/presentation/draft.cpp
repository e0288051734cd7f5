/*
 * Has a model write a slide deck as JSON from a markdown document. The user prompt is built from
 * the brief, the slide count and the document, sent with the fixed system prompt through
 * content::draft_reply, and the reply goes to the same parser that reads a caller's own deck.
 */
#include "feature/presentation/draft.h"

#include <utility>

#include "feature/content/draft.h"
#include "feature/llm/system_prompt.h"
#include "feature/presentation/parse.h"

namespace feature::presentation {

// The shape described here has to stay in step with what parse_presentation_payload accepts,
// because the reply is decoded by it; a key renamed on one side alone could make replies fail.
const std::string_view kDraftSystemPrompt =
    "You produce presentation JSON for the presentation.generate tool.\n"
    "Return JSON only \u2014 no markdown fences, no commentary.\n"
    "\n"
    "Schema:\n"
    "{\n"
    "  \"title\": \"string\",\n"
    "  \"slideCount\": number,\n"
    "  \"slides\": [\n"
    "    {\n"
    "      \"header\": \"string\",\n"
    "      \"contentType\": \"bullets\" | \"quote\" | \"code_block\" | \"title_only\",\n"
    "      \"content\": [\"string\"],\n"
    "      \"speakerNotes\": \"string\"\n"
    "    }\n"
    "  ]\n"
    "}\n"
    "\n"
    "Use varied contentType values across slides. speakerNotes are hidden on the slide.";

std::string build_draft_user_prompt(std::string_view markdown, std::uint32_t expected_slide_count,
                                    const std::optional<std::string>& brief) {
  std::string out = content::instructions_section("Presentation instructions", brief);
  out += "Generate exactly ";
  out += std::to_string(expected_slide_count);
  out += " slides as JSON from this document:\n\n";
  // Only the document is cut to the limit. The brief and the instruction line come on top of it,
  // so the whole prompt can be longer than kMaxMaterialChars.
  out += llm::truncate_text(markdown, content::kMaxMaterialChars);
  return out;
}

infra::Result<PresentationPayload> draft_presentation_from_markdown(
    std::string_view model, bool use_cloud, std::string_view markdown,
    std::uint32_t expected_slide_count, const std::optional<std::string>& skill_context,
    const std::optional<std::string>& brief, const llm::OllamaEndpoints& endpoints,
    std::stop_token cancel) {
  CORVANE_ASSIGN_OR_RETURN(
      std::string reply,
      content::draft_reply(model, use_cloud, markdown, kDraftSystemPrompt, skill_context,
                           build_draft_user_prompt(markdown, expected_slide_count, brief), endpoints,
                           std::move(cancel)));
  return parse_presentation_payload(reply);
}

}  // namespace feature::presentation

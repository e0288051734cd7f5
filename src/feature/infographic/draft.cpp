/*
 * Gets an infographic out of source material with a model. The user prompt is joined from the
 * optional brief, a fixed request line and the shortened material; it goes out with the fixed
 * system prompt, and the reply passes through the same parser as ready-made JSON.
 */
#include "feature/infographic/draft.h"

#include <utility>

#include "feature/content/draft.h"
#include "feature/llm/system_prompt.h"

namespace feature::infographic {

// The keys and diagramType values must stay in step with the records and kDiagramTypes, because
// every field is required when the reply is parsed. The rules on fences, < and 3 to 5 insights
// match limits that validate_infographic enforces later.
const std::string_view kDraftSystemPrompt =
    "You produce infographic JSON for the infographic.notebook_lm tool.\n"
    "Return JSON only \u2014 no markdown fences, no commentary.\n"
    "\n"
    "Schema:\n"
    "{\n"
    "  \"topicOverview\": \"2-3 sentence summary\",\n"
    "  \"visualMap\": {\n"
    "    \"diagramType\": \"mindmap\" | \"timeline\" | \"architecture_flow\",\n"
    "    \"mermaidCode\": \"valid mermaid diagram\"\n"
    "  },\n"
    "  \"keyTakeaways\": [\"3 to 5 insights\"],\n"
    "  \"faqSection\": [{ \"question\": \"...\", \"answer\": \"...\" }]\n"
    "}\n"
    "\n"
    "mermaidCode rules: no fences; no < in labels; quote labels with spaces/special chars;\n"
    "safe node IDs (camelCase); first line must match diagramType keyword.";

std::string build_draft_user_prompt(std::string_view markdown, const std::optional<std::string>& brief) {
  std::string out = content::instructions_section("Infographic instructions", brief);
  out += "From this material, produce infographic JSON:\n\n";
  // Only the material is cut to this limit; the instructions section and the request line come on
  // top of it.
  out += llm::truncate_text(markdown, content::kMaxMaterialChars);
  return out;
}

infra::Result<InfographicPayload> draft_infographic_from_markdown(
    std::string_view model, bool use_cloud, std::string_view markdown,
    const std::optional<std::string>& skill_context, const std::optional<std::string>& brief,
    const llm::OllamaEndpoints& endpoints, std::stop_token cancel) {
  // The material is passed beside the prompt because the prompt always holds the fixed request
  // line and so could not show that the material is blank.
  CORVANE_ASSIGN_OR_RETURN(std::string reply,
                           content::draft_reply(model, use_cloud, markdown, kDraftSystemPrompt,
                                                skill_context, build_draft_user_prompt(markdown, brief),
                                                endpoints, std::move(cancel)));
  return parse_infographic_payload(reply);
}

}  // namespace feature::infographic

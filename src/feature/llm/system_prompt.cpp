/*
 * Joins the parts of a system prompt in a fixed order, and cuts text by characters. An optional
 * part that is absent or blank adds nothing, neither separator nor heading, so with no such parts
 * the prompt is exactly the base.
 */
#include "feature/llm/system_prompt.h"

#include "feature/llm/text_util.h"
#include "infra/codec/unicode.h"

namespace feature::llm {

const std::string_view kKnowledgeGraphRules =
    "STRICT CONTEXT RULES (when [KNOWLEDGE_GRAPH] is provided):\n"
    "1. You may ONLY import files, functions, and interfaces listed in [KNOWLEDGE_GRAPH].\n"
    "2. Do NOT invent utility functions, API endpoints, or types not in the graph.\n"
    "3. If a required dependency is missing from [KNOWLEDGE_GRAPH], state: "
    "\"MISSING: <name> needs to be created\".\n"
    "4. Follow the coding patterns visible in the graph signatures.";

namespace {

// Blankness is judged on a trimmed view; the part itself is appended with its white space kept.
bool present(const std::optional<std::string>& part) {
  return part.has_value() && !text::is_blank(*part);
}

}  // namespace

std::string build_system_prompt(std::string_view base,
                                const std::optional<std::string>& knowledge_graph,
                                const std::optional<std::string>& extra,
                                const std::optional<std::string>& lessons) {
  std::string out(base);
  if (present(knowledge_graph)) {
    out += "\n\n";
    // The rules speak of [KNOWLEDGE_GRAPH], so they go in only together with a graph. The graph's
    // text follows after one line feed, with no heading added here.
    out += kKnowledgeGraphRules;
    out += '\n';
    out += *knowledge_graph;
  }
  if (present(extra)) {
    out += "\n\n";
    out += *extra;
  }
  if (present(lessons)) {
    out += "\n\n";
    out += kLessonsHeading;
    out += "\n\n";
    out += *lessons;
  }
  return out;
}

std::string truncate_text(std::string_view text, std::size_t max_chars) {
  return std::string(infra::codec::truncate_chars(text, max_chars));
}

}  // namespace feature::llm

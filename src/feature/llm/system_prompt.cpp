#include "feature/llm/system_prompt.h"

#include "feature/llm/text_util.h"

namespace feature::llm {

const std::string_view kKnowledgeGraphRules =
    "STRICT CONTEXT RULES (when [KNOWLEDGE_GRAPH] is provided):\n"
    "1. You may ONLY import files, functions, and interfaces listed in [KNOWLEDGE_GRAPH].\n"
    "2. Do NOT invent utility functions, API endpoints, or types not in the graph.\n"
    "3. If a required dependency is missing from [KNOWLEDGE_GRAPH], state: "
    "\"MISSING: <name> needs to be created\".\n"
    "4. Follow the coding patterns visible in the graph signatures.";

namespace {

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
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Every byte that is not a continuation byte starts a new character.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (count == max_chars) return std::string(text.substr(0, i));
      ++count;
    }
  }
  return std::string(text);
}

}  // namespace feature::llm

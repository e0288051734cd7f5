#pragma once
// The layout of every system prompt sent to a model, and the character cut for prompts.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace feature::llm {

// Introduces a knowledge-graph section of a system prompt.
extern const std::string_view kKnowledgeGraphRules;
inline constexpr std::string_view kLessonsHeading = "[LESSONS_LEARNED]";

// The base untouched, then each present, non-blank part untrimmed: the knowledge graph behind
// the rules text, the extra text, the lessons behind their heading; each after two line feeds.
std::string build_system_prompt(std::string_view base,
                                const std::optional<std::string>& knowledge_graph,
                                const std::optional<std::string>& extra,
                                const std::optional<std::string>& lessons);

// The first `max_chars` Unicode scalar values of valid UTF-8 text; a shorter text whole.
std::string truncate_text(std::string_view text, std::size_t max_chars);

}  // namespace feature::llm

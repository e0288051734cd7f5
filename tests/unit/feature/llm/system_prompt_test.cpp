/*
 * Checks the fixed rules text, the joining of the prompt's parts and the cutting of text by
 * characters. They are pure string functions, so each test compares exact results.
 */
#include "feature/llm/system_prompt.h"

#include <gtest/gtest.h>

namespace feature::llm {
namespace {

using std::nullopt;

TEST(SystemPromptTest, RulesTextIsExact) {
  EXPECT_EQ(kKnowledgeGraphRules.size(), 393u);
  EXPECT_TRUE(kKnowledgeGraphRules.starts_with(
      "STRICT CONTEXT RULES (when [KNOWLEDGE_GRAPH] is provided):\n1. You may ONLY"));
  EXPECT_NE(kKnowledgeGraphRules.find(
                "state: \"MISSING: <name> needs to be created\".\n4. Follow the coding patterns "
                "visible in the graph signatures."),
            std::string_view::npos);
  // build_system_prompt puts its own newline between the rules and the graph, so one at the end
  // here would leave a blank line.
  EXPECT_FALSE(kKnowledgeGraphRules.ends_with("\n"));
}

TEST(SystemPromptTest, BuildSystemPrompt) {
  const std::string rules(kKnowledgeGraphRules);
  struct Case {
    std::string base;
    std::optional<std::string> graph, extra, lessons;
    std::string prompt;
  };
  // Optional parts holding only whitespace are dropped together with their headings, while others
  // are kept untrimmed, as " S " shows. An empty base still gets its separator, which gives
  // "\n\nX".
  const Case cases[] = {
      {"B", nullopt, nullopt, nullopt, "B"},
      {" B ", std::string(" \n\t"), std::string(""), std::string("  "), " B "},
      {"", nullopt, std::string("X"), nullopt, "\n\nX"},
      {"B", std::string("G"), std::string("S"), std::string("L"),
       "B\n\n" + rules + "\nG\n\nS\n\n[LESSONS_LEARNED]\n\nL"},
      {"B", nullopt, std::string(" S "), std::string("L\n"), "B\n\n S \n\n[LESSONS_LEARNED]\n\nL\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(build_system_prompt(c.base, c.graph, c.extra, c.lessons), c.prompt);
  }
}

TEST(SystemPromptTest, TruncateCountsCharactersNotBytes) {
  struct Case {
    std::string text;
    std::size_t max;
    std::string out;
  };
  // "aéiou" is five characters in six bytes, so a limit of 5 must keep it whole and a limit of 2
  // keeps three bytes. Cutting by bytes could split "é" or "日".
  const Case cases[] = {
      {"aéiou", 2, "aé"}, {"aéiou", 5, "aéiou"}, {"aéiou", 9, "aéiou"},
      {"aéiou", 0, ""},   {"日本語", 1, "日"},   {"", 3, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(truncate_text(c.text, c.max), c.out) << c.text;
}

}  // namespace
}  // namespace feature::llm

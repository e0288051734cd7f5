/*
 * Checks how a tool command's JSON answer is turned into the text of a workflow step. The table
 * runs normalize_tool_output on parsed answers: a deck path that is not blank comes first, then
 * string markdown, then string text, and failing those the JSON itself. attach_tool_warnings is
 * tried on its own, with and without warnings.
 */
#include "feature/workflow/step/tool_commands.h"

#include <gtest/gtest.h>

namespace feature::workflow::step::tool_commands {
namespace {

using nlohmann::json;

// A converter's or transcriber's JSON, which the command passes on unexamined.
TEST(NormalizeToolOutput, TurnsAnswersIntoStepText) {
  struct Case {
    const char* name;
    std::string answer;  // as JSON text
    std::string output;
  };
  const Case cases[] = {
      {"markdown alone", R"({"markdown": "# R"})", "# R"},
      {"markdown with warnings, non-strings skipped",
       R"({"markdown": "# M", "warnings": ["a", 1, "b"]})", "<!-- warnings: a; b -->\n\n# M"},
      {"warnings without a string", R"({"markdown": "# M", "warnings": [1, null]})", "# M"},
      {"warnings not an array", R"({"markdown": "# M", "warnings": "a"})", "# M"},
      {"blank deck path keeps the markdown",
       R"({"markdown": "# S", "pptxPath": "  ", "warnings": ["w"]})",
       "<!-- warnings: w -->\n\n# S"},
      {"a deck: artifact only, warnings dropped",
       R"({"markdown": "# D", "pptxPath": "x.pptx", "warnings": ["w"]})",
       "<!-- artifact: x.pptx -->"},
      {"markdown not a string falls to text", R"({"markdown": 1, "text": "hello"})", "hello"},
      {"text", R"({"text": "said", "segments": []})", "said"},
      {"neither: the JSON text itself", "{\n  \"a\": 1,\n  \"b\": [\n    2\n  ]\n}",
       "{\n  \"a\": 1,\n  \"b\": [\n    2\n  ]\n}"},
      {"a bare JSON value", "\"just text\"", "\"just text\""},
      {"a bare array", "[1,2]", "[\n  1,\n  2\n]"},
  };
  for (const auto& c : cases) {
    // The fallback is written anew from the parsed value, not copied from the answer: [1,2] comes
    // back as four lines with an indent of two.
    EXPECT_EQ(normalize_tool_output(json::parse(c.answer)), c.output) << c.name;
  }
}

TEST(AttachToolWarnings, NoneLeaveTheText) {
  EXPECT_EQ(attach_tool_warnings("t", {}), "t");
  // The byte FF cannot occur in UTF-8, so it becomes U+FFFD, the bytes EF BF BD.
  EXPECT_EQ(attach_tool_warnings("t", {"a\xFF", "b"}), "<!-- warnings: a\xEF\xBF\xBD; b -->\n\nt");
}

}  // namespace
}  // namespace feature::workflow::step::tool_commands

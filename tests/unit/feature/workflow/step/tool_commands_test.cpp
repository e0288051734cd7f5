#include "feature/workflow/step/tool_commands.h"

#include <gtest/gtest.h>

namespace feature::workflow::step::tool_commands {
namespace {

using nlohmann::json;

TEST(NormalizeToolOutput, TurnsAnswersIntoStepText) {
  struct Case {
    const char* name;
    const char* command;
    std::string answer;  // as JSON text
    std::string output;
  };
  const std::string deck = "outputs/step-02-tool-deck.pptx";
  const Case cases[] = {
      {"markdown alone", "api.probe", R"({"markdown": "# R"})", "# R"},
      {"markdown with warnings, non-strings skipped", "infographic.notebook_lm",
       R"({"markdown": "# M", "warnings": ["a", 1, "b"]})", "<!-- warnings: a; b -->\n\n# M"},
      {"warnings without a string", "api.probe", R"({"markdown": "# M", "warnings": [1, null]})",
       "# M"},
      {"warnings not an array", "api.probe", R"({"markdown": "# M", "warnings": "a"})", "# M"},
      {"deck with warnings", "presentation.generate",
       R"({"markdown": "# S", "pptxPath": ")" + deck + R"(", "warnings": ["a", "b"]})",
       "<!-- warnings: a; b -->\n\n<!-- artifact: " + deck + " -->"},
      {"deck without warnings", "presentation.generate",
       R"({"markdown": "# S", "pptxPath": ")" + deck + R"("})", "<!-- artifact: " + deck + " -->"},
      {"blank deck path keeps the markdown", "presentation.generate",
       R"({"markdown": "# S", "pptxPath": "  ", "warnings": ["w"]})",
       "<!-- warnings: w -->\n\n# S"},
      {"other command with a deck: artifact only, warnings dropped", "document.convert",
       R"({"markdown": "# D", "pptxPath": "x.pptx", "warnings": ["w"]})",
       "<!-- artifact: x.pptx -->"},
      {"markdown not a string falls to text", "speech.transcribe",
       R"({"markdown": 1, "text": "hello"})", "hello"},
      {"text", "speech.transcribe", R"({"text": "said", "segments": []})", "said"},
      {"neither: the JSON text itself", "api.probe", "{\n  \"a\": 1,\n  \"b\": [\n    2\n  ]\n}",
       "{\n  \"a\": 1,\n  \"b\": [\n    2\n  ]\n}"},
      {"a bare JSON value", "api.probe", "\"just text\"", "\"just text\""},
      {"a bare array", "api.probe", "[1,2]", "[\n  1,\n  2\n]"},
  };
  for (const auto& c : cases) {
    const ToolCommand* command = find_tool_command(c.command);
    ASSERT_TRUE(command) << c.command;
    EXPECT_EQ(normalize_tool_output(*command, json::parse(c.answer)), c.output) << c.name;
  }
}

TEST(AttachToolWarnings, NullAndEmptyLeaveTheText) {
  const json empty = json::array();
  EXPECT_EQ(attach_tool_warnings("t", nullptr), "t");
  EXPECT_EQ(attach_tool_warnings("t", &empty), "t");
  const json path = "  ";
  EXPECT_EQ(attach_presentation_artifacts("t", &path), "t");
  EXPECT_EQ(attach_presentation_artifacts("t", nullptr), "t");
  EXPECT_EQ(attach_tool_warnings_to_artifact("d.pptx", nullptr), "<!-- artifact: d.pptx -->");
}

}  // namespace
}  // namespace feature::workflow::step::tool_commands

/*
 * Checks that looking up a tool command by name returns the entry bearing that name, and null for
 * near misses.
 */
#include "feature/workflow/tool_command_table.h"

#include <string_view>

#include <gtest/gtest.h>

namespace feature::workflow {
namespace {

using namespace std::string_view_literals;

TEST(ToolCommandTable, FindsACommandOnlyByItsExactName) {
  for (std::string_view name : {"document.convert", "speech.transcribe", "api.probe",
                                "presentation.generate", "infographic.notebook_lm"}) {
    const ToolCommand* command = find_tool_command(name);
    ASSERT_NE(command, nullptr) << name;
    EXPECT_EQ(command->name, name);
  }
  // The sv suffix keeps the NUL inside the last name; a lookup that stopped there would wrongly
  // find document.convert.
  for (std::string_view name : {""sv, "Document.convert"sv, " api.probe"sv, "api.probe "sv,
                                "api"sv, "workflow.execute"sv, "document.convert\0x"sv}) {
    EXPECT_EQ(find_tool_command(name), nullptr) << name;
  }
}

}  // namespace
}  // namespace feature::workflow

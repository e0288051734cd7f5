#include "feature/workflow/definition/tool_command_table.h"

#include <string_view>

#include <gtest/gtest.h>

namespace feature::workflow::definition {
namespace {

using namespace std::string_view_literals;

// A tool step runs only a command named exactly: a near miss of a name the table holds is
// none of its commands.
TEST(ToolCommandTable, FindsACommandOnlyByItsExactName) {
  ASSERT_NE(find_tool_command("api.probe"), nullptr);
  for (std::string_view name : {""sv, "Document.convert"sv, " api.probe"sv, "api.probe "sv,
                                "api"sv, "workflow.execute"sv, "document.convert\0x"sv}) {
    EXPECT_EQ(find_tool_command(name), nullptr) << name;
  }
}

}  // namespace
}  // namespace feature::workflow::definition

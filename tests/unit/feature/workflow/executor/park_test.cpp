/*
 * Checks how a node's input text is read as a pending MCP call: either a complete call comes out,
 * or an empty optional and no error.
 */
#include "feature/workflow/executor/park.h"

#include <gtest/gtest.h>

namespace {

using namespace feature::workflow;
using namespace feature::workflow::executor;

TEST(PendingMcpFromInputTest, ReadsOnlyTheThreeMembers) {
  struct Case {
    const char* input;
    std::optional<PendingMcpCall> expected;
  };
  // The braces build JSON: {{"a", 1}} is an object and {1} an array. Arguments that are null still
  // give a call, while a missing arguments member, a number as server id or a null tool name gives
  // none.
  const Case cases[] = {
      {R"({"serverId":"s","toolName":"t","arguments":{"a":1},"x":2})", PendingMcpCall{"s", "t", {{"a", 1}}}},
      {R"({"serverId":"s","toolName":"","arguments":null})", PendingMcpCall{"s", "", nullptr}},
      {R"({"serverId":"s","toolName":"t","arguments":[1]})", PendingMcpCall{"s", "t", {1}}},
      {R"({"serverId":"s","toolName":"t"})", std::nullopt},
      {R"({"serverId":1,"toolName":"t","arguments":{}})", std::nullopt},
      {R"({"serverId":"s","toolName":null,"arguments":{}})", std::nullopt},
      {R"(["s","t",{}])", std::nullopt},
      {"not json", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(pending_mcp_from_input(c.input), c.expected) << c.input;
}


}  // namespace

/*
 * Checks the executor's helper functions with tables of inputs and expected results. They cover
 * jumping back for a revision, reading a pending MCP call from text, counting the steps to pass
 * over on resume, and finding a presentation path in an output. Where a helper finds nothing it
 * can use, it answers with an empty optional; the skip count falls back to the stored step index
 * instead.
 */
#include "feature/workflow/executor/helpers.h"

#include <gtest/gtest.h>

#include "feature/workflow/executor/finalizers.h"

namespace {

using namespace feature::workflow;
using namespace feature::workflow::executor::helpers;

// Builds the node whose output is judged; its id, "review", stands at index 2 of the order used
// below, after both valid targets.
WorkflowNode looping(std::optional<std::uint32_t> max, std::optional<std::string> target) {
  WorkflowNode node;
  node.id = "review";
  node.type = "agent";
  node.data.loop_max_iterations = max;
  node.data.loop_target_node_id = std::move(target);
  return node;
}

// The result pairs the target's index in the order with the rounds left after this jump. With max
// 2 and no counter yet, a jump to "draft" gives {1, 1}; a counter of 1 gives {1, 0}, and 0 stops
// the loop. A missing maximum stops it even with 3 rounds left. The keyword is found inside other
// text in either case, but needs its underscore.
TEST(RevisionLoopTest, TargetAndBudget) {
  const std::vector<std::string> order = {"in", "draft", "review", "out"};
  using Result = std::optional<std::pair<std::size_t, std::uint32_t>>;
  struct Case {
    std::optional<std::uint32_t> max;
    std::optional<std::string> target;
    std::string output;
    std::optional<std::uint32_t> remaining;
    Result expected;
  };
  const Case cases[] = {
      {2, "draft", "NEEDS_REVISION", std::nullopt, Result({1, 1})},
      {2, "draft", "this needs_Revision.", std::nullopt, Result({1, 1})},
      {2, "draft", "NEEDS REVISION", std::nullopt, std::nullopt},
      {2, "draft", "NEEDS_REVISION", 1, Result({1, 0})},
      {2, "draft", "NEEDS_REVISION", 0, std::nullopt},          // budget spent
      {5, "draft", "NEEDS_REVISION", 3, Result({1, 2})},        // the run's counter wins
      {0, "draft", "NEEDS_REVISION", std::nullopt, std::nullopt},
      {std::nullopt, "draft", "NEEDS_REVISION", 3, std::nullopt},
      {2, std::nullopt, "NEEDS_REVISION", std::nullopt, std::nullopt},
      {2, "elsewhere", "NEEDS_REVISION", std::nullopt, std::nullopt},
      {2, "in", "needs_revision", std::nullopt, Result({0, 1})},
  };
  for (const Case& c : cases) {
    // The 99 stands for an unset value in the failure message and plays no part in the check.
    EXPECT_EQ(revision_loop_target(looping(c.max, c.target), c.output, c.remaining, order), c.expected)
        << c.output << " max " << c.max.value_or(99) << " left " << c.remaining.value_or(99);
  }
  // A node id that occurs twice resolves to its first position.
  EXPECT_EQ(order_index_for_node({"a", "b", "a"}, "a"), 0u);
  EXPECT_EQ(order_index_for_node({"a"}, "z"), std::nullopt);
}

// All three members must be present, with text for the server and tool. An empty tool name is
// accepted, and arguments may be any of the JSON kinds shown, null included, so a null there is
// not the same as leaving it out. Unknown members are ignored; a top-level array or unparsable
// text gives no call.
TEST(PendingMcpFromInputTest, ReadsOnlyTheThreeMembers) {
  struct Case {
    const char* input;
    std::optional<PendingMcpCall> expected;
  };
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

WorkflowNode typed(std::string id, std::string type) {
  WorkflowNode node;
  node.id = std::move(id);
  node.type = std::move(type);
  return node;
}

// The count covers steps, not positions: the input, sticky and output nodes are left out. Only "a"
// is a step before "b", so resuming before "b" skips 1 although "b" stands at index 3.
TEST(ResumePointTest, SkipCountFollowsTheResumePoint) {
  WorkflowDefinition definition;
  definition.nodes = {typed("in", "input"), typed("a", "agent"), typed("note", "sticky"),
                      typed("b", "agent"), typed("c", "tool"), typed("out", "output")};
  const std::vector<std::string> order = {"in", "a", "note", "b", "c", "out"};
  // The point pairs a node with the step index at the pause. If next equals that index the node is
  // still to run; if it is one higher the node is done and is skipped as well. Any other gap makes
  // the count fall back to next.
  struct Case {
    std::uint64_t next;
    std::optional<ResumePoint> at;
    std::uint64_t skip;
  };
  const Case cases[] = {
      {2, std::nullopt, 2},                 // no point: count nextStepIndex steps
      {5, ResumePoint{"b", 5}, 1},          // after a revision loop: before b
      {6, ResumePoint{"b", 5}, 2},          // b done outside the run: after b
      {7, ResumePoint{"b", 5}, 7},          // neither: count as before
      {4, ResumePoint{"c", 4}, 2},
      {3, ResumePoint{"a", 3}, 0},
      {3, ResumePoint{"out", 3}, 3},        // a pause at the output node
      {3, ResumePoint{"gone", 3}, 3},       // the node left the workflow
      {0, ResumePoint{"in", 0}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resume_skip_count(definition, order, c.next, c.at), c.skip)
        << c.next << " " << (c.at ? c.at->node_id : "-");
  }
}

// The path is returned without the marker or the spaces around it, while spaces inside it are
// kept. The extension check looks at the end of the path, so deck.pptx.md is refused.
TEST(FinalOutputTest, OnlyALowerCasePptxArtifactIsTheFinalOutput) {
  using feature::workflow::executor::finalizers::pptx_final_output;
  EXPECT_EQ(pptx_final_output("<!-- artifact: outputs/deck.pptx -->\n\nslides"), "outputs/deck.pptx");
  EXPECT_EQ(pptx_final_output("intro\n  <!-- artifact: a b.pptx -->  \n"), "a b.pptx");
  EXPECT_EQ(pptx_final_output("<!-- artifact: outputs/deck.PPTX -->"), std::nullopt);
  EXPECT_EQ(pptx_final_output("<!-- artifact: outputs/deck.pptx.md -->"), std::nullopt);
  EXPECT_EQ(pptx_final_output("<!-- artifact: notes.md -->"), std::nullopt);
  EXPECT_EQ(pptx_final_output("deck.pptx"), std::nullopt);
  EXPECT_EQ(pptx_final_output(""), std::nullopt);
}

}  // namespace

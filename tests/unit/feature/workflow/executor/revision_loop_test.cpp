/*
 * Checks when a node's output sends the run back to an earlier node and how many rounds then
 * remain. The decision combines the node's own limit and target, the keyword in its output, the
 * run's counter and the execution order. The last checks cover the lookup from node id to position
 * by itself.
 */
#include "feature/workflow/executor/revision_loop.h"

#include <gtest/gtest.h>

#include "feature/workflow/executor/order.h"

namespace {

using namespace feature::workflow;
using namespace feature::workflow::executor;

definition::WorkflowNode looping(std::optional<std::uint32_t> max, std::optional<std::string> target) {
  definition::WorkflowNode node;
  node.id = "review";
  node.type = "agent";
  node.data.loop_max_iterations = max;
  node.data.loop_target_node_id = std::move(target);
  return node;
}

// A set counter replaces the maximum before one round is taken off: max 5 with 3 left gives 2, not
// 4. A maximum of 0 or none turns the loop off, as does a target that is unset or not in the
// order. Index 0 is a valid target, so a jump to "in" gives {0, 1}.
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
    EXPECT_EQ(revision_loop_target(looping(c.max, c.target), c.output, c.remaining, order), c.expected)
        << c.output << " max " << c.max.value_or(99) << " left " << c.remaining.value_or(99);
  }
  // With a repeated id the first position wins, and an unknown id gives an empty optional, not an
  // index past the end.
  EXPECT_EQ(order_index_for_node({"a", "b", "a"}, "a"), 0u);
  EXPECT_EQ(order_index_for_node({"a"}, "z"), std::nullopt);
}

}  // namespace

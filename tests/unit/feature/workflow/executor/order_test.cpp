#include "feature/workflow/executor/order.h"

#include <gtest/gtest.h>

namespace {

using namespace feature::workflow;
using namespace feature::workflow::executor;

definition::WorkflowNode typed(std::string id, std::string type) {
  definition::WorkflowNode node;
  node.id = std::move(id);
  node.type = std::move(type);
  return node;
}

TEST(ResumePointTest, SkipCountFollowsTheResumePoint) {
  definition::WorkflowDefinition definition;
  definition.nodes = {typed("in", "input"), typed("a", "agent"), typed("note", "sticky"),
                      typed("b", "agent"), typed("c", "tool"), typed("out", "output")};
  const std::vector<std::string> order = {"in", "a", "note", "b", "c", "out"};
  struct Case {
    std::uint64_t next;
    std::optional<runs::ResumePoint> at;
    std::uint64_t skip;
  };
  const Case cases[] = {
      {2, std::nullopt, 2},                 // no point: count nextStepIndex steps
      {5, runs::ResumePoint{"b", 5}, 1},          // after a revision loop: before b
      {6, runs::ResumePoint{"b", 5}, 2},          // b done outside the run: after b
      {7, runs::ResumePoint{"b", 5}, 7},          // neither: count as before
      {4, runs::ResumePoint{"c", 4}, 2},
      {3, runs::ResumePoint{"a", 3}, 0},
      {3, runs::ResumePoint{"out", 3}, 3},        // a pause at the output node
      {3, runs::ResumePoint{"gone", 3}, 3},       // the node left the workflow
      {0, runs::ResumePoint{"in", 0}, 0},
      {2, runs::ResumePoint{"in", 2}, 2},         // a point on a node that is no step says nothing
      {2, runs::ResumePoint{"note", 2}, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resume_skip_count(definition, order, c.next, c.at), c.skip)
        << c.next << " " << (c.at ? c.at->node_id : "-");
  }
}

// Where a stop during a resume says the run goes on: the step it would run next, whatever
// it is passing over now.
TEST(ResumePointTest, TheNextStepNodeIsTheOneTheLoopRunsNext) {
  definition::WorkflowDefinition definition;
  definition.nodes = {typed("in", "input"), typed("a", "agent"), typed("note", "sticky"),
                      typed("b", "agent"), typed("c", "tool"), typed("out", "output"),
                      typed("d", "agent")};
  const std::vector<std::string> order = {"in", "a", "note", "b", "c", "out", "d"};
  struct Case {
    std::size_t position;
    std::uint64_t skip;
    std::optional<std::string> next;
  };
  const Case cases[] = {
      {0, 0, "a"}, {0, 2, "c"}, {1, 1, "b"}, {2, 0, "b"}, {3, 1, "c"},
      {0, 3, std::nullopt},  // the output node ends the run first
      {5, 0, std::nullopt}, {7, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    const definition::WorkflowNode* next = next_step_node(definition, order, c.position, c.skip);
    EXPECT_EQ(next ? std::optional<std::string>(next->id) : std::nullopt, c.next)
        << c.position << " " << c.skip;
  }
}

}  // namespace

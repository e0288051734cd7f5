#include "feature/workflow/executor/order.h"

#include <gtest/gtest.h>

namespace {

using namespace feature::workflow;
using namespace feature::workflow::executor;

WorkflowNode typed(std::string id, std::string type) {
  WorkflowNode node;
  node.id = std::move(id);
  node.type = std::move(type);
  return node;
}

TEST(ResumePointTest, SkipCountFollowsTheResumePoint) {
  WorkflowDefinition definition;
  definition.nodes = {typed("in", "input"), typed("a", "agent"), typed("note", "sticky"),
                      typed("b", "agent"), typed("c", "tool"), typed("out", "output")};
  const std::vector<std::string> order = {"in", "a", "note", "b", "c", "out"};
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

}  // namespace

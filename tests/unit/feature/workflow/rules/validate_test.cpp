/*
 * Pins which workflow graphs are accepted, which message a refused one gets, and the order in
 * which the steps of an accepted one run. Small builders make nodes, edges and graphs; each table
 * case goes through validate_workflow_graph and, if that passes, through linear_execution_order.
 * Further tests call the ordering directly to fix how ties are broken, and the last one covers the
 * text-to-kind and approval timing rules. Since one graph can break several rules, many cases also
 * fix which rule is reported first.
 */
#include "feature/workflow/rules/validate.h"

#include <gtest/gtest.h>

#include "feature/workflow/rules/node_kind.h"

namespace feature::workflow::rules {
namespace {

// Node shorthand: "agent" nodes get an agentId and "tool" nodes a toolId unless told otherwise.
definition::WorkflowNode node(std::string id, std::string type, std::optional<std::string> agent = "a1",
                  std::optional<std::string> tool = "t1") {
  definition::WorkflowNode n;
  n.id = std::move(id);
  n.type = std::move(type);
  n.data.label = n.id;
  // Ids are stored only for the exact type text, so an "Agent" or "note" node gets neither of them
  // and an agent argument given for a tool node is dropped.
  if (n.type == "agent") n.data.agent_id = std::move(agent);
  if (n.type == "tool") n.data.tool_id = std::move(tool);
  return n;
}

definition::WorkflowEdge edge(std::string source, std::string target) {
  // The elements of a braced list are evaluated from left to right, so the edge id is built from
  // both names before they are moved away.
  return {source + "->" + target, std::move(source), std::move(target)};
}

definition::WorkflowDefinition graph(std::vector<definition::WorkflowNode> nodes, std::vector<definition::WorkflowEdge> edges) {
  definition::WorkflowDefinition d;
  d.id = "w";
  d.name = "w";
  d.nodes = std::move(nodes);
  d.edges = std::move(edges);
  d.version = 1;
  return d;
}

// A row of the table: a graph with either the message it must be refused with or the order it must
// run in.
struct GraphCase {
  const char* name;
  definition::WorkflowDefinition definition;
  std::string error;                 // empty: the graph passes
  std::vector<std::string> order;    // checked when the graph passes
};

// Keeps a failing case readable: GoogleTest prints the case's name and not its bytes.
void PrintTo(const GraphCase& c, std::ostream* os) { *os << c.name; }

class ValidateGraphTest : public testing::TestWithParam<GraphCase> {};

TEST_P(ValidateGraphTest, RuleAndOrder) {
  const GraphCase& c = GetParam();
  infra::Status status = validate_workflow_graph(c.definition);
  if (c.error.empty()) {
    // An assertion, because the order is only worth checking for a graph that passed; the status
    // message tells which rule turned it down.
    ASSERT_TRUE(status.ok()) << status.error().message();
    auto order = linear_execution_order(c.definition);
    ASSERT_TRUE(order.ok());
    EXPECT_EQ(*order, c.order);
  } else {
    ASSERT_FALSE(status.ok());
    // All the rules report the same error kind, so callers can tell them apart only by the
    // message.
    EXPECT_EQ(status.error().kind(), infra::ErrorKind::InvalidParams);
    EXPECT_EQ(status.error().message(), c.error);
  }
}

// The cases show the order of the checks. Three agents with one edge to "ghost" fail as not
// forming a chain, while two agents with the same edge get as far as the unknown node message, so
// having too few edges is noticed first. Three nodes with two edges pass that count and go on to
// the cycle and branch rules. Two edges into one node are a branch even when both come from the
// same source, yet an input leading to two agents passes and runs them as x, y.
INSTANTIATE_TEST_SUITE_P(
    Rules, ValidateGraphTest,
    testing::Values(
        GraphCase{"single_agent", graph({node("a", "agent")}, {}), "", {"a"}},
        GraphCase{"input_agent_output_lists_shuffled",
                  graph({node("z_out", "output"), node("m", "agent"), node("zz_in", "input")},
                        {edge("m", "z_out"), edge("zz_in", "m")}),
                  "",
                  {"zz_in", "m", "z_out"}},
        GraphCase{"two_inputs",
                  graph({node("i1", "input"), node("i2", "input"), node("a", "agent")}, {}),
                  "workflow can have at most one input node"},
        GraphCase{"two_outputs",
                  graph({node("o1", "output"), node("o2", "output"), node("a", "agent")}, {}),
                  "workflow can have at most one output node"},
        GraphCase{"empty", graph({}, {}), "workflow must have at least one agent or tool step"},
        GraphCase{"capital_agent_is_other",
                  graph({node("i", "input"), node("A", "Agent"), node("o", "output")},
                        {edge("i", "A"), edge("A", "o")}),
                  "workflow must have at least one agent or tool step"},
        GraphCase{"agent_empty_agent_id", graph({node("a", "agent", "")}, {}),
                  "agent node 'a' missing agentId"},
        GraphCase{"agent_absent_agent_id", graph({node("a", "agent", std::nullopt)}, {}),
                  "agent node 'a' missing agentId"},
        GraphCase{"agent_blank_agent_id_passes", graph({node("a", "agent", " ")}, {}), "", {"a"}},
        GraphCase{"tool_with_agent_id_but_no_tool_id",
                  [] {
                    // The builder keeps agent ids off tool nodes, so the id is set by hand below.
                    // It must not make up for the missing toolId.
                    auto t = node("t", "tool", "x", std::nullopt);
                    t.data.agent_id = "x";
                    return graph({t}, {});
                  }(),
                  "tool node 't' missing toolId"},
        GraphCase{"first_missing_id_reported",
                  graph({node("ok", "agent"), node("t2", "tool", "", ""), node("a3", "agent", "")},
                        {}),
                  "tool node 't2' missing toolId"},
        GraphCase{"two_agents_no_edge", graph({node("b", "agent"), node("a", "agent")}, {}),
                  "workflow steps must form a single linear chain"},
        GraphCase{"two_agents_b_to_a", graph({node("b", "agent"), node("a", "agent")},
                                             {edge("b", "a")}),
                  "",
                  {"b", "a"}},
        GraphCase{"cycle_with_loose_node",
                  graph({node("a", "agent"), node("b", "agent"), node("c", "agent")},
                        {edge("a", "b"), edge("b", "a")}),
                  "workflow graph contains a cycle"},
        GraphCase{"input_fans_out_to_two_agents",
                  graph({node("in", "input"), node("y", "agent"), node("x", "agent")},
                        {edge("in", "y"), edge("in", "x")}),
                  "",
                  {"in", "x", "y"}},
        GraphCase{"agent_with_two_incoming",
                  graph({node("in", "input"), node("misc", "note"), node("a", "agent")},
                        {edge("in", "a"), edge("misc", "a")}),
                  "v1 workflows must be a single linear path (no branches)"},
        GraphCase{"double_edge_a_to_b",
                  graph({node("a", "agent"), node("b", "agent"), node("c", "agent")},
                        {edge("a", "b"), edge("a", "b")}),
                  "v1 workflows must be a single linear path (no branches)"},
        GraphCase{"unknown_target",
                  graph({node("a", "agent"), node("b", "agent")}, {edge("a", "ghost")}),
                  "edge references unknown node: a -> ghost"},
        GraphCase{"one_more_node_fails_chain_first",
                  graph({node("a", "agent"), node("b", "agent"), node("c", "agent")},
                        {edge("a", "ghost")}),
                  "workflow steps must form a single linear chain"},
        GraphCase{"input_not_first",
                  graph({node("in", "input"), node("a", "agent")}, {edge("a", "in")}),
                  "input node must be the first step in the chain"},
        GraphCase{"output_not_last",
                  graph({node("out", "output"), node("a", "agent")}, {edge("out", "a")}),
                  "output node must be the last step in the chain"},
        GraphCase{"shared_id_self_edge",
                  graph({node("x", "input"), node("x", "agent")}, {edge("x", "x")}),
                  "workflow graph contains a cycle"},
        GraphCase{"single_node_edges_still_read",
                  graph({node("a", "agent")}, {edge("a", "nowhere")}),
                  "edge references unknown node: a -> nowhere"}),
    [](const testing::TestParamInfo<GraphCase>& info) { return std::string(info.param.name); });

TEST(LinearExecutionOrderTest, TiesBrokenOnlyAtQueueStartAndAmongSuccessors) {
  // Start ids sorted (B before a: capitals first); z joins the queue when its last edge counts,
  // so it runs before c although c sorts first.
  auto d = graph({node("a", "note"), node("B", "note"), node("z", "note"), node("c", "note")},
                 {edge("B", "z"), edge("a", "c")});
  // The ordering is called without the validator, which would refuse a graph made of "note" nodes
  // alone. The queue starts as B, a; taking B appends z, giving a, z; taking a appends c, giving
  // z, c. The result is B, a, z, c, and sorting the whole queue at each step would wrongly put c
  // before z.
  auto order = linear_execution_order(d);
  ASSERT_TRUE(order.ok());
  EXPECT_EQ(*order, (std::vector<std::string>{"B", "a", "z", "c"}));
}

TEST(LinearExecutionOrderTest, SuccessorsOfOneNodeInByteOrder) {
  auto d = graph({node("root", "input"), node("b2", "note"), node("b10", "note"), node("B", "note")},
                 {edge("root", "b2"), edge("root", "b10"), edge("root", "B")});
  auto order = linear_execution_order(d);
  ASSERT_TRUE(order.ok());
  // Names are compared byte by byte: 'B' comes before 'b', and "b10" comes before "b2" because '1'
  // is less than '2'. The digits are not read as numbers.
  EXPECT_EQ(*order, (std::vector<std::string>{"root", "B", "b10", "b2"}));
}

TEST(LinearExecutionOrderTest, LongChainInReverseListOrder) {
  std::vector<definition::WorkflowNode> nodes;
  std::vector<definition::WorkflowEdge> edges;
  const int n = 5000;
  // Nodes are listed from n4999 down to n0, the reverse of the order they run in, so only the
  // edges can give the right answer.
  for (int i = n - 1; i >= 0; --i) nodes.push_back(node("n" + std::to_string(i), "agent"));
  // Stops at 1 because n0 has no predecessor: 5000 nodes are joined by 4999 edges.
  for (int i = n - 1; i > 0; --i) {
    edges.push_back(edge("n" + std::to_string(i - 1), "n" + std::to_string(i)));
  }
  auto d = graph(std::move(nodes), std::move(edges));
  ASSERT_TRUE(validate_workflow_graph(d).ok());
  auto order = linear_execution_order(d);
  ASSERT_TRUE(order.ok());
  // Asserted before front and back are read, which would be undefined on an empty vector.
  ASSERT_EQ(order->size(), static_cast<std::size_t>(n));
  EXPECT_EQ(order->front(), "n0");
  EXPECT_EQ(order->back(), "n" + std::to_string(n - 1));
}

TEST(NodeKindTest, KindsAndTimings) {
  using Tag = WorkflowNodeKind::Tag;
  struct KindCase { const char* text; Tag tag; bool executable; };
  // Kinds match the exact lower-case text. A capital, a leading blank or an empty text gives
  // Other, and Other is not executable, so such a node never counts as a step.
  for (const auto& c : {KindCase{"input", Tag::Input, false}, KindCase{"output", Tag::Output, false},
                        KindCase{"agent", Tag::Agent, true}, KindCase{"tool", Tag::Tool, true},
                        KindCase{"Tool", Tag::Other, false}, KindCase{" agent", Tag::Other, false},
                        KindCase{"", Tag::Other, false}}) {
    auto kind = WorkflowNodeKind::from_text(c.text);
    EXPECT_EQ(kind.tag(), c.tag) << c.text;
    EXPECT_EQ(is_executable_kind(kind), c.executable) << c.text;
  }
  EXPECT_EQ(WorkflowNodeKind::from_text("x"), WorkflowNodeKind::from_text("x"));
  // Neither text is a known kind, yet the two differ, so equality looks at the kept text as well
  // as the tag.
  EXPECT_NE(WorkflowNodeKind::from_text("x"), WorkflowNodeKind::from_text("y"));

  struct TimingCase { std::optional<std::string> setting; bool before; bool after; };
  // Only the exact words "before", "after" and "both" ask for an approval. Any other spelling,
  // like an absent setting, means none: "BOTH" asks for neither.
  for (const auto& c : {TimingCase{"before", true, false}, TimingCase{"after", false, true},
                        TimingCase{"both", true, true}, TimingCase{"BOTH", false, false},
                        TimingCase{"Before", false, false}, TimingCase{"none", false, false},
                        TimingCase{std::nullopt, false, false}}) {
    definition::WorkflowNode n = node("n", "agent");
    n.data.approval_timing = c.setting;
    ApprovalTiming timing = node_approval_timing(n);
    EXPECT_EQ(requires_before(timing), c.before) << c.setting.value_or("<absent>");
    EXPECT_EQ(requires_after(timing), c.after) << c.setting.value_or("<absent>");
  }
}

}  // namespace
}  // namespace feature::workflow::rules

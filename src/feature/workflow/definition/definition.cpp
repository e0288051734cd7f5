/*
 * Describes to the codec how the workflow document and its parts map to named members, one table
 * per struct. The tables nest as the structs do: a definition holds nodes and edges, and a node
 * holds its position and its data. Each table is a function-local static, built on first use and
 * shared by later callers, so the references handed out stay valid until the process ends. The
 * parts of the document also have an array form, in which the place of a value and not its name
 * tells the field, so the order of entries in those tables is part of the format.
 */
#include "feature/workflow/definition/definition.h"

#include "infra/codec/record.h"

namespace feature::workflow::definition {

namespace codec = infra::codec;

// The document's records need every value in their array form, null standing for absent.
constexpr auto kComplete = codec::Positional::complete;

const codec::Record<WorkflowNodePosition>& WorkflowNodePosition::record() {
  static const codec::Record<WorkflowNodePosition> r{
      "WorkflowNodePosition",
      {
          codec::required("x", &WorkflowNodePosition::x),
          codec::required("y", &WorkflowNodePosition::y),
      },
      kComplete};
  return r;
}

// Only the label must be present; the other seven settings may be absent and then stay empty
// optionals. In the array form absence has to be spelled out: a node with just the label "Draft"
// is "Draft" followed by seven nulls, eight values in all.
const codec::Record<WorkflowNodeData>& WorkflowNodeData::record() {
  static const codec::Record<WorkflowNodeData> r{
      "WorkflowNodeData",
      {
          codec::required("label", &WorkflowNodeData::label),
          codec::optional("agentId", &WorkflowNodeData::agent_id),
          codec::optional("userPromptTemplate", &WorkflowNodeData::user_prompt_template),
          codec::optional("toolId", &WorkflowNodeData::tool_id),
          codec::optional("toolParams", &WorkflowNodeData::tool_params),
          codec::optional("approvalTiming", &WorkflowNodeData::approval_timing),
          codec::optional("loopMaxIterations", &WorkflowNodeData::loop_max_iterations),
          codec::optional("loopTargetNodeId", &WorkflowNodeData::loop_target_node_id),
      },
      kComplete};
  return r;
}

// The type is carried as plain text, so an unknown kind of node passes here.
const codec::Record<WorkflowNode>& WorkflowNode::record() {
  static const codec::Record<WorkflowNode> r{
      "WorkflowNode",
      {
          codec::required("id", &WorkflowNode::id),
          codec::required("type", &WorkflowNode::type),
          codec::required("position", &WorkflowNode::position),
          codec::required("data", &WorkflowNode::data),
      },
      kComplete};
  return r;
}

// In array form, "e1", "a", "b" reads as the edge e1 from a to b; swapping the source and target
// entries would silently turn such edges round.
const codec::Record<WorkflowEdge>& WorkflowEdge::record() {
  static const codec::Record<WorkflowEdge> r{
      "WorkflowEdge",
      {
          codec::required("id", &WorkflowEdge::id),
          codec::required("source", &WorkflowEdge::source),
          codec::required("target", &WorkflowEdge::target),
      },
      kComplete};
  return r;
}

const codec::Record<WorkflowDefinition>& WorkflowDefinition::record() {
  static const codec::Record<WorkflowDefinition> r{
      "WorkflowDefinition",
      {
          codec::required("id", &WorkflowDefinition::id),
          codec::required("name", &WorkflowDefinition::name),
          codec::optional("description", &WorkflowDefinition::description),
          codec::required("nodes", &WorkflowDefinition::nodes),
          codec::required("edges", &WorkflowDefinition::edges),
          codec::required("version", &WorkflowDefinition::version),
      },
      kComplete};
  return r;
}

// Leaves out the complete array form that the document's own records ask for.
const codec::Record<WorkflowSummary>& WorkflowSummary::record() {
  static const codec::Record<WorkflowSummary> r{
      "WorkflowSummary",
      {
          codec::required("id", &WorkflowSummary::id),
          codec::required("name", &WorkflowSummary::name),
          codec::required("nodeCount", &WorkflowSummary::node_count),
      }};
  return r;
}

}  // namespace feature::workflow::definition

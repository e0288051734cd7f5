/*
 * Decides whether a definition can run as one chain and computes the order of its steps.
 * Validation goes from cheap to costly: node counts, required ids, edge count, then the
 * topological sort, whose order is used to check where the input and output nodes stand. The first
 * failure is returned, so the order of the checks decides which message a definition with several
 * faults gets. The sort can also be called alone and then checks only unknown edge ends, cycles
 * and branches at agent or tool nodes.
 */
#include "feature/workflow/rules/validate.h"

#include <algorithm>
#include <deque>
#include <string_view>
#include <unordered_map>

#include "feature/workflow/rules/node_kind.h"
#include "infra/codec/quoted.h"

namespace feature::workflow::rules {
namespace {

using Tag = WorkflowNodeKind::Tag;

constexpr std::string_view kManyInputs = "workflow can have at most one input node";
constexpr std::string_view kManyOutputs = "workflow can have at most one output node";
constexpr std::string_view kNoStep = "workflow must have at least one agent or tool step";
constexpr std::string_view kNotChain = "workflow steps must form a single linear chain";
constexpr std::string_view kCycle = "workflow graph contains a cycle";
constexpr std::string_view kBranch = "v1 workflows must be a single linear path (no branches)";
constexpr std::string_view kInputNotFirst = "input node must be the first step in the chain";
constexpr std::string_view kOutputNotLast = "output node must be the last step in the chain";

infra::AppError invalid(std::string_view message) {
  return infra::AppError::invalid_params(std::string(message));
}

Tag tag_of(const definition::WorkflowNode& node) { return WorkflowNodeKind::from_text(node.type).tag(); }

bool blank(const std::optional<std::string>& text) { return !text || text->empty(); }

}  // namespace

infra::Result<std::vector<std::string>> linear_execution_order(const definition::WorkflowDefinition& definition) {
  // Ids index the tables below; nodes that share an id share one slot.
  std::unordered_map<std::string_view, std::size_t> slot_of;
  // Both tables hold views of the ids inside definition, so they are usable only while it is
  // unchanged.
  std::vector<std::string_view> ids;
  for (const auto& node : definition.nodes) {
    // The slot offered is the index the id is about to get in ids; a repeated id is not inserted
    // and adds no entry.
    if (slot_of.emplace(node.id, ids.size()).second) ids.push_back(node.id);
  }
  std::vector<std::size_t> in_degree(ids.size(), 0);
  std::vector<std::vector<std::size_t>> successors(ids.size());

  for (const auto& edge : definition.edges) {
    auto source = slot_of.find(edge.source);
    auto target = slot_of.find(edge.target);
    if (source == slot_of.end() || target == slot_of.end()) {
      return infra::AppError::invalid_params("edge references unknown node: " +
                                             infra::codec::quoted_value(edge.source) + " -> " +
                                             infra::codec::quoted_value(edge.target));
    }
    successors[source->second].push_back(target->second);
    // A repeated edge is counted here and listed again in successors, so the decrements in the
    // sort still bring the target to zero.
    ++in_degree[target->second];
  }

  auto by_id = [&](std::size_t a, std::size_t b) { return ids[a] < ids[b]; };
  std::vector<std::size_t> start;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (in_degree[i] == 0) start.push_back(i);
  }
  std::sort(start.begin(), start.end(), by_id);
  std::deque<std::size_t> queue(start.begin(), start.end());

  std::vector<std::string> order;
  order.reserve(ids.size());
  // For edges a -> b and b -> c the degrees start as 0, 1, 1: a is taken, b drops to 0 and is
  // queued, then c, giving a, b, c.
  while (!queue.empty()) {
    std::size_t current = queue.front();
    queue.pop_front();
    order.emplace_back(ids[current]);
    std::vector<std::size_t> next = successors[current];
    std::sort(next.begin(), next.end(), by_id);
    for (std::size_t successor : next) {
      if (--in_degree[successor] == 0) queue.push_back(successor);
    }
  }
  // Nodes on a cycle, or behind one, are not queued because their degree stays above zero. The
  // comparison uses ids, not nodes, as a shared id yields one entry.
  if (order.size() < ids.size()) return invalid(kCycle);

  // Counted afresh, because the sort has used up in_degree.
  std::unordered_map<std::string_view, std::size_t> incoming;
  std::unordered_map<std::string_view, std::size_t> outgoing;
  for (const auto& edge : definition.edges) {
    ++incoming[edge.target];
    ++outgoing[edge.source];
  }
  for (const auto& node : definition.nodes) {
    if (!is_executable_kind(tag_of(node))) continue;
    // Indexing gives 0 for a node without edges. Two identical edges between the same steps count
    // as 2 and are refused as a branch.
    if (incoming[node.id] >= 2 || outgoing[node.id] >= 2) return invalid(kBranch);
  }
  return order;
}

infra::Status validate_workflow_graph(const definition::WorkflowDefinition& definition) {
  const definition::WorkflowNode* input = nullptr;
  const definition::WorkflowNode* output = nullptr;
  std::size_t inputs = 0;
  std::size_t outputs = 0;
  bool has_step = false;
  for (const auto& node : definition.nodes) {
    Tag tag = tag_of(node);
    // The counter moves only when the tag matches, and the pointer keeps the first such node.
    if (tag == Tag::Input && inputs++ == 0) input = &node;
    if (tag == Tag::Output && outputs++ == 0) output = &node;
    has_step = has_step || is_executable_kind(tag);
  }
  if (inputs > 1) return invalid(kManyInputs);
  if (outputs > 1) return invalid(kManyOutputs);
  if (!has_step) return invalid(kNoStep);

  for (const auto& node : definition.nodes) {
    Tag tag = tag_of(node);
    if (tag == Tag::Agent && blank(node.data.agent_id)) {
      return infra::AppError::invalid_params("agent node '" + node.id + "' missing agentId");
    }
    if (tag == Tag::Tool && blank(node.data.tool_id)) {
      return infra::AppError::invalid_params("tool node '" + node.id + "' missing toolId");
    }
  }

  // Three nodes need exactly two edges. A single node skips this check, so an edge from it to
  // itself is reported as a cycle by the sort.
  if (definition.nodes.size() > 1 && definition.edges.size() != definition.nodes.size() - 1) {
    return invalid(kNotChain);
  }

  CORVANE_ASSIGN_OR_RETURN(std::vector<std::string> order, linear_execution_order(definition));
  // order has at least one entry here, since has_step required a node.
  if (input != nullptr && order.front() != input->id) return invalid(kInputNotFirst);
  if (output != nullptr && order.back() != output->id) return invalid(kOutputNotLast);
  return infra::ok_status();
}

}  // namespace feature::workflow::rules

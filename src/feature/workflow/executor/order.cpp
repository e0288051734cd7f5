/*
 * Answers questions about a run's execution order, a list of node ids, by looking the ids up in
 * the workflow definition. It holds no state. next_step_node walks forward to the node a run would
 * execute next, and resume_skip_count counts from the start how many executable nodes a resumed
 * run leaves out. Both count executable kinds alone, so the result of the second fits the skip
 * count of the first.
 */
#include "feature/workflow/executor/order.h"

#include "feature/workflow/rules/node_kind.h"

namespace feature::workflow::executor {

namespace {

bool is_step_node(const definition::WorkflowDefinition& definition, std::string_view id) {
  for (const definition::WorkflowNode& node : definition.nodes) {
    if (node.id == id) return rules::is_executable_kind(rules::WorkflowNodeKind::from_text(node.type));
  }
  return false;
}

}  // namespace

std::optional<std::size_t> order_index_for_node(const std::vector<std::string>& order,
                                                std::string_view node_id) {
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (order[i] == node_id) return i;
  }
  return std::nullopt;
}

// The pointer leads into definition.nodes, so it is good while the definition lives unchanged.
const definition::WorkflowNode* node_at(const definition::WorkflowDefinition& definition,
                            const std::vector<std::string>& order, std::size_t position) {
  if (position >= order.size()) return nullptr;
  for (const definition::WorkflowNode& node : definition.nodes) {
    if (node.id == order[position]) return &node;
  }
  return nullptr;
}

const definition::WorkflowNode* next_step_node(const definition::WorkflowDefinition& definition,
                                   const std::vector<std::string>& order, std::size_t position,
                                   std::uint64_t skip_count) {
  for (; position < order.size(); ++position) {
    const definition::WorkflowNode* node = node_at(definition, order, position);
    if (node == nullptr) return nullptr;
    const rules::WorkflowNodeKind kind = rules::WorkflowNodeKind::from_text(node->type);
    // Tested before the general skip below: an output node is not executable either, and the walk
    // would otherwise go past the end of the run.
    if (kind.tag() == rules::WorkflowNodeKind::Tag::Output) return nullptr;
    if (!rules::is_executable_kind(kind)) continue;
    if (skip_count == 0) return node;
    --skip_count;
  }
  return nullptr;
}

std::uint64_t resume_skip_count(const definition::WorkflowDefinition& definition,
                                const std::vector<std::string>& order,
                                std::uint64_t next_step_index,
                                const std::optional<runs::ResumePoint>& resume_at) {
  if (!resume_at || !is_step_node(definition, resume_at->node_id)) return next_step_index;
  const std::optional<std::size_t> position = order_index_for_node(order, resume_at->node_id);
  if (!position) return next_step_index;
  bool through = false;
  // The step index keeps growing when a revision loop jumps back, so it can exceed the place in
  // the order. For the order input, a, b and a point at a with step index 2, a next index of 2
  // passes over 0 steps and 3 passes over 1.
  if (next_step_index == resume_at->step_index + 1) {
    through = true;
  } else if (next_step_index != resume_at->step_index) {
    return next_step_index;
  }
  std::uint64_t steps = 0;
  const std::size_t end = through ? *position + 1 : *position;
  for (std::size_t i = 0; i < end; ++i) {
    if (is_step_node(definition, order[i])) ++steps;
  }
  return steps;
}

}  // namespace feature::workflow::executor

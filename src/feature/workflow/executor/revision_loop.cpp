/*
 * Decides whether a node's output sends the run back to an earlier node. The node's settings and
 * the marker are checked first, then the budget and the target's place in the order. Nothing is
 * changed here: the new position and budget go back to the caller.
 */
#include "feature/workflow/executor/revision_loop.h"

#include "feature/workflow/executor/order.h"

namespace feature::workflow::executor {

namespace {

// Letters are raised by hand for a to z, so the marker constant must stay in upper case. It
// matches inside longer words too.
bool contains_marker(std::string_view output) {
  static constexpr std::string_view kMarker = "NEEDS_REVISION";
  if (output.size() < kMarker.size()) return false;
  for (std::size_t i = 0; i + kMarker.size() <= output.size(); ++i) {
    std::size_t j = 0;
    while (j < kMarker.size()) {
      char c = output[i + j];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (c != kMarker[j]) break;
      ++j;
    }
    if (j == kMarker.size()) return true;
  }
  return false;
}

}  // namespace

bool needs_revision_loop(const definition::WorkflowNode& node, std::string_view output) {
  return node.data.loop_max_iterations && *node.data.loop_max_iterations > 0 &&
         node.data.loop_target_node_id && contains_marker(output);
}

std::optional<std::pair<std::size_t, std::uint32_t>> revision_loop_target(
    const definition::WorkflowNode& node, std::string_view output, std::optional<std::uint32_t> loop_remaining,
    const std::vector<std::string>& order) {
  if (!needs_revision_loop(node, output)) return std::nullopt;
  // Before the first jump nothing is remaining, so the node's maximum counts: with 2, the jumps
  // leave 1 and then 0, and a third request gives none.
  const std::uint32_t budget = loop_remaining.value_or(node.data.loop_max_iterations.value_or(0));
  if (budget == 0) return std::nullopt;
  std::optional<std::size_t> position = order_index_for_node(order, *node.data.loop_target_node_id);
  if (!position) return std::nullopt;
  return std::make_pair(*position, budget - 1);
}

}  // namespace feature::workflow::executor

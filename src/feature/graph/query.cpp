#include "feature/graph/query.h"

#include <algorithm>
#include <deque>
#include <unordered_set>
#include <utility>

namespace feature::graph::query {

std::vector<std::string_view> resolve_target_ids(const CodeGraph& graph, std::string_view target) {
  std::vector<std::string_view> ids;
  auto collect = [&](auto&& matches) {
    for (const GraphNode& n : graph.nodes) {
      if (matches(n)) ids.push_back(n.id);
    }
    return !ids.empty();
  };
  if (collect([&](const GraphNode& n) { return n.id == target; })) return ids;
  if (collect([&](const GraphNode& n) { return n.name == target; })) return ids;
  collect([&](const GraphNode& n) { return std::string_view(n.file_path).ends_with(target); });
  return ids;
}

Adjacency build_adjacency(const std::vector<GraphEdge>& edges) {
  Adjacency adjacency;
  for (const GraphEdge& e : edges) {
    adjacency[e.source].push_back(e.target);
    adjacency[e.target].push_back(e.source);
  }
  return adjacency;
}

std::vector<std::string_view> bfs_reachable(const std::vector<std::string_view>& start_ids,
                                            const Adjacency& adjacency, std::uint32_t max_depth) {
  std::vector<std::string_view> order;
  std::unordered_set<std::string_view> reached;
  std::deque<std::pair<std::string_view, std::uint32_t>> queue;
  for (std::string_view id : start_ids) {
    if (reached.insert(id).second) order.push_back(id);
    queue.emplace_back(id, 0);
  }
  while (!queue.empty()) {
    const auto [id, distance] = queue.front();
    queue.pop_front();
    if (distance >= max_depth) continue;
    auto it = adjacency.find(id);
    if (it == adjacency.end()) continue;
    for (std::string_view next : it->second) {
      if (!reached.insert(next).second) continue;
      order.push_back(next);
      queue.emplace_back(next, distance + 1);
    }
  }
  return order;
}

CodeGraph query_subgraph(const CodeGraph& graph, std::string_view target, std::optional<std::uint32_t> depth) {
  CodeGraph out;
  out.scanned_at = graph.scanned_at;
  out.workspace_root = graph.workspace_root;
  const std::uint32_t in_force = std::min(depth.value_or(kDefaultDepth), kMaxDepth);
  const std::vector<std::string_view> start = resolve_target_ids(graph, target);
  if (start.empty()) return out;
  const Adjacency adjacency = build_adjacency(graph.edges);
  const std::vector<std::string_view> reached_ids = bfs_reachable(start, adjacency, in_force);
  const std::unordered_set<std::string_view> reached(reached_ids.begin(), reached_ids.end());

  // The last node of each id supplies the fields; the first occurrence gives the place.
  std::unordered_map<std::string_view, std::size_t> last;
  for (std::size_t i = 0; i < graph.nodes.size(); ++i) {
    if (reached.contains(graph.nodes[i].id)) last[graph.nodes[i].id] = i;
  }
  std::unordered_set<std::string_view> taken;
  for (const GraphNode& n : graph.nodes) {
    if (!reached.contains(n.id) || !taken.insert(n.id).second) continue;
    out.nodes.push_back(graph.nodes[last.at(n.id)]);
  }
  for (const GraphEdge& e : graph.edges) {
    if (reached.contains(e.source) && reached.contains(e.target)) out.edges.push_back(e);
  }
  return out;
}

}  // namespace feature::graph::query

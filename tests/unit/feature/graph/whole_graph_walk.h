#pragma once
// The subgraph as graph.query_subgraph made it when it loaded the whole stored graph and walked
// it in memory: the answer that the query from the store must equal byte for byte, order
// included, and the peer that bench/graph_build times the query beside.

#include <algorithm>
#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "feature/graph/model.h"
#include "feature/graph/query.h"

namespace test_support {

// `graph` as load_full_graph gives it: each id once, rows in the order the tables give them.
inline feature::graph::CodeGraph whole_graph_answer(const feature::graph::CodeGraph& graph,
                                                    std::string_view target,
                                                    std::optional<std::uint32_t> depth) {
  using namespace feature::graph;
  CodeGraph out;
  out.scanned_at = graph.scanned_at;
  out.workspace_root = graph.workspace_root;
  std::vector<std::string_view> start;
  auto collect = [&](auto&& matches) {
    for (const GraphNode& n : graph.nodes) {
      if (matches(n)) start.push_back(n.id);
    }
    return !start.empty();
  };
  if (!collect([&](const GraphNode& n) { return n.id == target; }) &&
      !collect([&](const GraphNode& n) { return n.name == target; })) {
    collect([&](const GraphNode& n) { return std::string_view(n.file_path).ends_with(target); });
  }
  if (start.empty()) return out;
  std::unordered_map<std::string_view, std::vector<std::string_view>> adjacency;
  for (const GraphEdge& e : graph.edges) {
    adjacency[e.source].push_back(e.target);
    adjacency[e.target].push_back(e.source);
  }
  const std::uint32_t max_depth = std::min(depth.value_or(query::kDefaultDepth), query::kMaxDepth);
  std::unordered_set<std::string_view> reached(start.begin(), start.end());
  std::deque<std::pair<std::string_view, std::uint32_t>> queue;
  for (std::string_view id : start) queue.emplace_back(id, 0);
  while (!queue.empty()) {
    const auto [id, distance] = queue.front();
    queue.pop_front();
    if (distance >= max_depth || !adjacency.contains(id)) continue;
    for (std::string_view next : adjacency.at(id)) {
      if (reached.insert(next).second) queue.emplace_back(next, distance + 1);
    }
  }
  for (const GraphNode& n : graph.nodes) {
    if (reached.contains(n.id)) out.nodes.push_back(n);
  }
  for (const GraphEdge& e : graph.edges) {
    if (reached.contains(e.source) && reached.contains(e.target)) out.edges.push_back(e);
  }
  return out;
}

}  // namespace test_support

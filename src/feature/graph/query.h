#pragma once
// The subgraph query: the neighbourhood of a target in a whole code graph, walking edges in
// both directions up to a bounded depth. Pure and in memory; nothing here fails.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "feature/graph/model.h"

namespace feature::graph::query {

inline constexpr std::uint32_t kDefaultDepth = 2;
inline constexpr std::uint32_t kMaxDepth = 5;

using Adjacency = std::unordered_map<std::string_view, std::vector<std::string_view>>;

// The reached nodes in the order in which their ids first occur in the node list (each id
// once, with the fields of the last node carrying it), and every edge between two reached ids
// in the input's order; scan time and root copied. Depth: absent 2, above 5 counts as 5.
CodeGraph query_subgraph(const CodeGraph& graph, std::string_view target, std::optional<std::uint32_t> depth);

// The start ids, by the first rule that finds any: equal id, equal name, then a file path
// equal to or ending with the target; in node-list order.
std::vector<std::string_view> resolve_target_ids(const CodeGraph& graph, std::string_view target);

// Each edge counted in both directions; ids without a node take part too. Views into `edges`.
Adjacency build_adjacency(const std::vector<GraphEdge>& edges);

// The ids at most max_depth steps from some start id, the start ids included, in the order
// in which the breadth-first walk reached them.
std::vector<std::string_view> bfs_reachable(const std::vector<std::string_view>& start_ids,
                                            const Adjacency& adjacency, std::uint32_t max_depth);

}  // namespace feature::graph::query

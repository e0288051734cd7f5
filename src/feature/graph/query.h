#pragma once
// The subgraph query: the neighbourhood of a target in the stored code graph, walking edges in
// both directions up to a bounded depth. It reads the store through its indexes, only the rows
// the answer holds and the edges next to them, so its cost follows the answer rather than the
// whole graph.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "feature/graph/model.h"
#include "feature/graph/store.h"
#include "infra/result.h"

namespace feature::graph::query {

inline constexpr std::uint32_t kDefaultDepth = 2;
inline constexpr std::uint32_t kMaxDepth = 5;

// The start nodes are those of the first rule that finds any: the id equal to the target, the
// name equal to it, then a file path equal to it or ending with it (byte for byte). From them
// the walk takes every id, node or not, at most `depth` steps away along edges of either
// direction (absent 2, above 5 counts as 5). The answer holds the reached nodes and every edge
// between two reached ids, each in the order in which load_full_graph reads them, and the
// stored scan time and root. All of it is read in one read transaction on `connection`, so a
// write that commits meanwhile is never mixed in; only a failing read fails.
infra::Result<CodeGraph> query_subgraph(Connection& connection, std::string_view target,
                                        std::optional<std::uint32_t> depth);

// ---- the whole graph in memory ----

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

#pragma once
// The subgraph query: the neighbourhood of a target in the stored code graph, walking edges in
// both directions up to a bounded depth. It reads the store through its indexes, only the rows
// the answer holds and the edges next to them, so its cost follows the answer rather than the
// whole graph.

#include <cstdint>
#include <optional>
#include <string_view>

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

}  // namespace feature::graph::query

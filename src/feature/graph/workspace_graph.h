#pragma once
// The workspace's code graph as the host asks for it: scanned and stored whole, or the
// neighbourhood of a target in the stored one.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "feature/graph/model.h"
#include "feature/graph/parse_pool.h"
#include "infra/codec/record_fwd.h"
#include "infra/result.h"

namespace infra::storage::sqlite {
class Database;
}  // namespace infra::storage::sqlite

namespace feature::graph {

// {"nodeCount", "edgeCount", "scannedAt"} of a graph just stored.
struct BuildSummary {
  std::uint64_t node_count = 0;
  std::uint64_t edge_count = 0;
  std::string scanned_at;
  static const infra::codec::Record<BuildSummary>& record();
};

// Scans the workspace on `pool`'s threads (scan_workspace_graph's failures unchanged) and
// replaces the stored graph with it.
infra::Result<BuildSummary> build_workspace_graph(infra::storage::sqlite::Database& db,
                                                  ParsePool& pool,
                                                  const std::filesystem::path& workspace_root);

// query_subgraph over the stored graph, on a reader.
infra::Result<CodeGraph> query_stored_subgraph(infra::storage::sqlite::Database& db,
                                               std::string_view target,
                                               std::optional<std::uint32_t> depth);

}  // namespace feature::graph

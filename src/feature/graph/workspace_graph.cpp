#include "feature/graph/workspace_graph.h"

#include <exception>

#include "feature/graph/query.h"
#include "feature/graph/scan.h"
#include "feature/graph/store.h"

namespace feature::graph {

namespace codec = infra::codec;

namespace {

constexpr std::string_view kScanTaskFailed = "scan task failed: ";

}  // namespace

const codec::Record<BuildSummary>& BuildSummary::record() {
  static const codec::Record<BuildSummary> r{"BuildSummary", {
      codec::required("nodeCount", &BuildSummary::node_count),
      codec::required("edgeCount", &BuildSummary::edge_count),
      codec::required("scannedAt", &BuildSummary::scanned_at),
  }};
  return r;
}

infra::Result<BuildSummary> build_workspace_graph(infra::storage::sqlite::Database& db,
                                                  const std::filesystem::path& workspace_root) {
  std::optional<infra::Result<CodeGraph>> scanned;
  try {
    scanned.emplace(scan::scan_workspace_graph(workspace_root));
  } catch (const std::exception& e) {
    return infra::AppError::internal(std::string(kScanTaskFailed) + e.what());
  }
  if (!scanned->ok()) return std::move(*scanned).error();
  const CodeGraph& graph = **scanned;
  CORVANE_RETURN_IF_ERROR(upsert_graph(db, graph));
  return BuildSummary{graph.nodes.size(), graph.edges.size(), graph.scanned_at};
}

infra::Result<CodeGraph> query_stored_subgraph(infra::storage::sqlite::Database& db,
                                               std::string_view target,
                                               std::optional<std::uint32_t> depth) {
  return db.with_reader(
      [&](Connection& conn) { return query::query_subgraph(conn, target, depth); });
}

}  // namespace feature::graph

/*
 * Joins the scanner, the store and the query code. A build scans the whole workspace before it
 * writes, so a failed scan returns early and the graph stored before stays in place. Queries work
 * on that stored graph and need neither the workspace root nor the pool.
 */
#include "feature/graph/workspace_graph.h"

#include "feature/graph/query.h"
#include "feature/graph/scan.h"
#include "feature/graph/store.h"
#include "infra/codec/record.h"

namespace feature::graph {

namespace codec = infra::codec;

const codec::Record<BuildSummary>& BuildSummary::record() {
  static const codec::Record<BuildSummary> r{"BuildSummary", {
      codec::required("nodeCount", &BuildSummary::node_count),
      codec::required("edgeCount", &BuildSummary::edge_count),
      codec::required("scannedAt", &BuildSummary::scanned_at),
  }};
  return r;
}

infra::Result<BuildSummary> build_workspace_graph(infra::storage::sqlite::Database& db,
                                                  ParsePool& pool,
                                                  const std::filesystem::path& workspace_root) {
  CORVANE_ASSIGN_OR_RETURN(const CodeGraph graph, scan::scan_workspace_graph(workspace_root, pool));
  CORVANE_RETURN_IF_ERROR(upsert_graph(db, graph));
  // The counts are the sizes of the scanned lists, so a node id that occurs twice counts as 2 here
  // although the store keeps one row for it.
  return BuildSummary{graph.nodes.size(), graph.edges.size(), graph.scanned_at};
}

infra::Result<CodeGraph> query_stored_subgraph(infra::storage::sqlite::Database& db,
                                               std::string_view target,
                                               std::optional<std::uint32_t> depth) {
  return db.with_reader(
      [&](Connection& conn) { return query::query_subgraph(conn, target, depth); });
}

}  // namespace feature::graph

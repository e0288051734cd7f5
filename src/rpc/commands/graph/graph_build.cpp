/*
 * Scans a workspace into a code graph, stores the graph and answers with a short JSON summary of
 * it. Scan, summary and storage run in that order, and a failure in the scan or the storage ends
 * the request with an error instead of the summary.
 */
#include "rpc/commands/graph/graph_build.h"

#include <exception>
#include <filesystem>

#include "feature/app_context.h"
#include "feature/graph/scan.h"
#include "feature/graph/store.h"

namespace rpc::commands::graph {

namespace codec = infra::codec;

inline constexpr std::string_view kScanTaskFailed = "scan task failed: ";

const codec::Record<BuildParams>& BuildParams::record() {
  static const codec::Record<BuildParams> r{"BuildParams", {
      codec::required("workspace_root", &BuildParams::workspace_root),
  }};
  return r;
}

infra::Result<nlohmann::json> GraphBuildCommand::run(BuildParams p,
                                                     const feature::AppContext& context,
                                                     const CallContext&) const {
  // Starts empty so that the scan's result can be filled in inside the try block and read after
  // it.
  std::optional<infra::Result<feature::graph::CodeGraph>> scanned;
  try {
    scanned.emplace(feature::graph::scan::scan_workspace_graph(std::filesystem::path(p.workspace_root)));
  } catch (const std::exception& e) {
    // An exception whose text is "disk gone" becomes the internal error "scan task failed: disk
    // gone".
    return infra::AppError::internal(std::string(kScanTaskFailed) + e.what());
  }
  if (!scanned->ok()) return std::move(*scanned).error();
  // The first star opens the optional and the second the Result, so the error check has to come
  // before this; graph refers into scanned and copies nothing.
  const feature::graph::CodeGraph& graph = **scanned;
  nlohmann::json result;
  result["nodeCount"] = graph.nodes.size();
  result["edgeCount"] = graph.edges.size();
  result["scannedAt"] = graph.scanned_at;
  // The summary is returned only once the graph is stored, so a caller never gets counts for a
  // failed write.
  CORVANE_RETURN_IF_ERROR(feature::graph::upsert_graph(*context.database, graph));
  return result;
}

}  // namespace rpc::commands::graph

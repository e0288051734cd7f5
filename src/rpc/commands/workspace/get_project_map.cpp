/*
 * Draws a folder as a Mermaid project map. The request is decoded, the scan options are adjusted
 * by map_scan_options, and generate_mermaid_tree scans and renders in one call.
 */
#include "rpc/commands/workspace/get_project_map.h"

namespace rpc::commands::workspace {

namespace codec = infra::codec;
using infra::Result;
using nlohmann::json;

const codec::Record<MapParams>& MapParams::record() {
  // The defaulted fields keep the member initialisers of MapParams when their keys are missing.
  static const codec::Record<MapParams> r{"MapParams", {
      codec::path_field(codec::required("path", &MapParams::path), codec::kNotADirectory),
      codec::optional("options", &MapParams::options),
      codec::defaulted("renderDepth", &MapParams::render_depth),
      codec::defaulted("dirsOnly", &MapParams::dirs_only),
  }};
  return r;
}

// Missing options become a default ScanOptions before map_scan_options sees them, so it has one
// case to handle. The render depth is passed separately from the scan options.
infra::Result<feature::analyzer::mermaid::ProjectMapResult> GetProjectMapCommand::run(
    MapParams p, const feature::AppContext&, const CallContext&) const {
  namespace analyzer = feature::analyzer;
  // The scan refuses a path that is no folder with "not a directory: " and the path as given.
  CORVANE_ASSIGN_OR_RETURN(
      analyzer::mermaid::ProjectMapResult map,
      analyzer::mermaid::ProjectAnalyzer::generate_mermaid_tree(
          p.path, analyzer::map_scan_options(p.options.value_or(analyzer::ScanOptions{})), p.render_depth,
          p.dirs_only));
  return map;
}

}  // namespace rpc::commands::workspace

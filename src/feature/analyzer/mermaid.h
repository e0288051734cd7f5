#pragma once
// The project map: a scanned tree drawn as a Mermaid flowchart ("graph TD"), a box per folder
// and a rounded node per file, an edge from each folder to each drawn entry, and a summary node
// where the drawing stops before a folder's entries.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "feature/analyzer/scan.h"
#include "infra/codec/record_fwd.h"
#include "infra/result.h"

namespace feature::analyzer::mermaid {

// Camel-case keys.
struct MapStats {
  std::uint64_t total_files = 0;
  std::uint64_t total_dirs = 0;
  std::string scanned_at;
  static const infra::codec::Record<MapStats>& record();
};

// Camel-case keys; the tree inside keeps its snake-case ones.
struct ProjectMapResult {
  std::string mermaid;
  std::map<std::string, std::string> node_paths;  // drawn node id -> the node's "path"
  MapStats stats;
  TreeNode root;  // the whole scan, files included, whatever was drawn
  static const infra::codec::Record<ProjectMapResult>& record();
};

constexpr std::uint64_t default_render_depth() { return 8; }
constexpr bool default_dirs_only() { return true; }

class ProjectAnalyzer {
 public:
  // Scans `root` (no "max_depth" means kMapDefaultDepth) and draws it; the scan's error is the
  // only failure.
  static infra::Result<ProjectMapResult> generate_mermaid_tree(const std::filesystem::path& root,
                                                               const ScanOptions& options,
                                                               std::uint64_t render_depth, bool dirs_only);
};

// Draws `node` at `depth` and, while below `render_depth`, its entries; at the render depth a
// folder with entries gets one summary node counting them all. Ids are "n" and `counter`, taken
// in drawing order; a file left out under `dirs_only` takes none.
void walk_node(const TreeNode& node, std::optional<std::string_view> parent_id, std::uint64_t depth,
               std::uint64_t render_depth, bool dirs_only, std::vector<std::string>& lines,
               std::map<std::string, std::string>& node_paths, std::uint64_t& counter);

// A name as a label: '"' becomes "#quot;", each of < > { } | becomes "_"; nothing else changes.
std::string sanitize_label(std::string_view text);

}  // namespace feature::analyzer::mermaid

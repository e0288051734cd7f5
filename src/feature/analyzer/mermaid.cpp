/*
 * Scans a folder and draws the tree as Mermaid text. The scan runs first; walk_node then recurses
 * depth first, appending to one list of lines, one id-to-path map and one counter shared by the
 * whole drawing, and the lines are joined at the end. Scan depth and render depth are separate
 * limits, so the returned tree can reach deeper than the picture.
 */
#include "feature/analyzer/mermaid.h"

#include <utility>

#include "infra/codec/record.h"

namespace feature::analyzer::mermaid {

namespace codec = infra::codec;
using infra::Result;

const codec::Record<MapStats>& MapStats::record() {
  static const codec::Record<MapStats> r{"MapStats", {
      codec::required("totalFiles", &MapStats::total_files),
      codec::required("totalDirs", &MapStats::total_dirs),
      codec::required("scannedAt", &MapStats::scanned_at),
  }};
  return r;
}

const codec::Record<ProjectMapResult>& ProjectMapResult::record() {
  static const codec::Record<ProjectMapResult> r{"ProjectMapResult", {
      codec::required("mermaid", &ProjectMapResult::mermaid),
      codec::required("nodePaths", &ProjectMapResult::node_paths),
      codec::required("stats", &ProjectMapResult::stats),
      codec::required("root", &ProjectMapResult::root),
  }};
  return r;
}

Result<ProjectMapResult> ProjectAnalyzer::generate_mermaid_tree(const std::filesystem::path& root,
                                                                const ScanOptions& options,
                                                                std::uint64_t render_depth, bool dirs_only) {
  // Options without a depth get the map's limit of 8 here, not the plain scan's 20.
  CORVANE_ASSIGN_OR_RETURN(ScanResult scan, scan_workspace(root, map_scan_options(options)));
  std::vector<std::string> lines{"graph TD"};
  ProjectMapResult out;
  std::uint64_t counter = 0;
  walk_node(scan.root, std::nullopt, 0, render_depth, dirs_only, lines, out.node_paths, counter);
  // Counts one newline per line, one more than the join uses: "graph TD" (8) and a 14-character
  // root line reserve 24 bytes and fill 23.
  std::size_t size = 0;
  for (const std::string& line : lines) size += line.size() + 1;
  out.mermaid.reserve(size);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.mermaid += '\n';
    out.mermaid += lines[i];
  }
  // These are the scan's totals, so files are counted even when dirs_only keeps them out of the
  // drawing. The root is moved last because walk_node reads it in place.
  out.stats = MapStats{scan.total_files, scan.total_dirs, std::move(scan.scanned_at)};
  out.root = std::move(scan.root);
  return out;
}

void walk_node(const TreeNode& node, std::optional<std::string_view> parent_id, std::uint64_t depth,
               std::uint64_t render_depth, bool dirs_only, std::vector<std::string>& lines,
               std::map<std::string, std::string>& node_paths, std::uint64_t& counter) {
  const bool is_file = node.node_type == NodeType::File;
  // Comes before the counter is touched, so a skipped file leaves no gap in the ids. The loop
  // below filters children already; this covers a file passed in directly.
  if (dirs_only && is_file) return;
  const std::string id = "n" + std::to_string(counter++);
  const std::string label = sanitize_label(node.name);
  lines.push_back(is_file ? "    " + id + "(\"" + label + "\")" : "    " + id + "[\"" + label + "/\"]");
  // The map sorts ids as text, so n10 comes before n2.
  node_paths[id] = node.path;
  if (parent_id) lines.push_back("    " + std::string(*parent_id) + " --> " + id);
  if (!node.children || node.children->empty()) return;
  if (depth < render_depth) {
    for (const TreeNode& child : *node.children) {
      if (dirs_only && child.node_type == NodeType::File) continue;
      // The child gets a view of this frame's id string, which stays alive until the recursive
      // call returns.
      walk_node(child, id, depth + 1, render_depth, dirs_only, lines, node_paths, counter);
    }
    return;
  }
  // The summary takes an id from the same counter but no node_paths entry, since it stands for no
  // single path. Its number includes files even under dirs_only: 2 subfolders and 5 files give
  // "... 7 items".
  const std::string summary = "n" + std::to_string(counter++);
  lines.push_back("    " + summary + "[\"... " + std::to_string(node.children->size()) + " items\"]");
  lines.push_back("    " + id + " --> " + summary);
}

std::string sanitize_label(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // A bare quote would end the quoted label early. For example, a"b<c> becomes a#quot;b_c_.
    // Working by bytes keeps UTF-8 names whole, because bytes of multi-byte characters never equal
    // these ASCII ones.
    switch (c) {
      case '"': out += "#quot;"; break;
      case '<': case '>': case '{': case '}': case '|': out += '_'; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace feature::analyzer::mermaid

#pragma once
// The directory scan: a folder as a tree of its kept files and subfolders, bounded in depth,
// with the number of each put into the tree. It reads names, types and sizes only, never file
// contents, and never follows a symbolic link below the root. All calls are synchronous
// file-system work, safe to run on many threads at once (nothing is shared).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "infra/codec/input.h"
#include "infra/codec/json_schema.h"
#include "infra/codec/record_fwd.h"
#include "infra/result.h"

namespace feature::analyzer {

// Snake-case keys. The array form needs its first element (null for no limit).
struct ScanOptions {
  std::optional<std::uint64_t> max_depth;  // levels listed below the root; none: the caller's
  bool include_hidden = false;             // keep names that begin with "."
  std::vector<std::string> extra_ignore;   // further exact names to leave out
  static const infra::codec::Record<ScanOptions>& record();
};

// The depth limits when the options give none.
inline constexpr std::uint64_t kScanDefaultDepth = 20;
inline constexpr std::uint64_t kMapDefaultDepth = 8;

enum class NodeType { File, Directory };

// One entry of the tree. A folder always carries "children" (possibly empty); a file never.
struct TreeNode {
  std::string name;
  std::string path;  // canonical; the listed path when it cannot be resolved
  NodeType node_type = NodeType::File;
  std::uint64_t size = 0;  // 0 for a folder and for a file whose metadata cannot be read
  bool is_ignored = false;  // left-out entries are not in the tree at all
  std::optional<std::vector<TreeNode>> children;
  static const infra::codec::Record<TreeNode>& record();
};

struct ScanResult {
  TreeNode root;
  std::uint64_t total_files = 0;
  std::uint64_t total_dirs = 0;  // the root included
  std::string scanned_at;        // when the scan finished
  static const infra::codec::Record<ScanResult>& record();
};

// One kept entry of a folder. Texts are lossy UTF-8; `path` holds the raw bytes of the listed
// path (the folder as given, "/" and the name).
struct DirEntryInfo {
  std::string path;
  std::string name;
  bool is_dir = false;      // its own type: a link to a folder is not one
  bool is_symlink = false;
  std::uint64_t size = 0;   // the entry's own length (a link's, not its target's); 0 for a folder
};

using IgnoreSet = std::unordered_set<std::string>;

// Fails only when `root` is not a folder after following links: InvalidParams
// "not a directory: {root}". The depth limit is the options' or kScanDefaultDepth.
infra::Result<ScanResult> scan_workspace(const std::filesystem::path& root, const ScanOptions& options);

// The node of the folder at `path`, listed only while `depth` is below `max_depth`, counting
// every file and folder put into the tree into the caller's counters.
TreeNode build_tree(const std::filesystem::path& path, const IgnoreSet& ignore_set, bool include_hidden,
                    std::uint64_t max_depth, std::uint64_t depth, std::uint64_t& file_count,
                    std::uint64_t& dir_count);

// The folder's kept direct entries, sorted by raw name bytes. An unreadable folder gives none,
// an unreadable entry is passed over.
std::vector<DirEntryInfo> list_entries(const std::filesystem::path& folder, const IgnoreSet& ignore_set,
                                       bool include_hidden);

// True for a hidden name unless hidden names are kept, and for any name in the set.
bool should_skip(const std::string& name, const IgnoreSet& ignore_set, bool include_hidden);

// The fixed names plus the options' extra ones.
IgnoreSet build_ignore_set(const ScanOptions& options);

// The canonical path as text; the path itself as text when it cannot be resolved.
std::string abs_path_string(const std::filesystem::path& path);

// The options with their depth, or kMapDefaultDepth when they give none.
ScanOptions map_scan_options(const ScanOptions& options);

// workspace.scan: InvalidParams "path does not exist: {path}" when nothing is there (before
// scan_workspace's "not a directory"), the default options when none are given.
infra::Result<ScanResult> scan_existing_workspace(const std::string& path,
                                                  const std::optional<ScanOptions>& options);

}  // namespace feature::analyzer

namespace infra::codec {

// A node type is written as "file" or "directory"; it is never read from outside.
template <>
struct Codec<feature::analyzer::NodeType> {
  static std::string expected() { return "a node type"; }
  static Status decode(DecodeContext& ctx, Handle n, feature::analyzer::NodeType&) {
    return ctx.invalid_type(n, expected());
  }
  template <class J>
  static J encode(feature::analyzer::NodeType type) {
    return J(type == feature::analyzer::NodeType::File ? "file" : "directory");
  }
  static ordered_json schema(SchemaDefs&) { return type_schema("string"); }
};

}  // namespace infra::codec

#include "feature/analyzer/scan.h"

#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "feature/analyzer/ignore.h"
#include "infra/codec/paths.h"
#include "infra/codec/record.h"
#include "infra/codec/time.h"
#include "infra/codec/unicode.h"
#include "infra/fs/file_io.h"
#include "infra/fs/folder.h"

namespace feature::analyzer {

namespace codec = infra::codec;
namespace fs = std::filesystem;
using infra::AppError;
using infra::Result;


const codec::Record<ScanOptions>& ScanOptions::record() {
  static const codec::Record<ScanOptions> r{"ScanOptions", {
      codec::optional("max_depth", &ScanOptions::max_depth),
      codec::defaulted("include_hidden", &ScanOptions::include_hidden),
      codec::defaulted("extra_ignore", &ScanOptions::extra_ignore),
  }, codec::Positional::complete};
  return r;
}

const codec::Record<TreeNode>& TreeNode::record() {
  static const codec::Record<TreeNode> r{"TreeNode", {
      codec::required("name", &TreeNode::name),
      codec::required("path", &TreeNode::path),
      codec::required("node_type", &TreeNode::node_type),
      codec::required("size", &TreeNode::size),
      codec::required("is_ignored", &TreeNode::is_ignored),
      codec::optional("children", &TreeNode::children),
  }};
  return r;
}

const codec::Record<ScanResult>& ScanResult::record() {
  static const codec::Record<ScanResult> r{"ScanResult", {
      codec::required("root", &ScanResult::root),
      codec::required("total_files", &ScanResult::total_files),
      codec::required("total_dirs", &ScanResult::total_dirs),
      codec::required("scanned_at", &ScanResult::scanned_at),
  }};
  return r;
}

namespace {

// Rust-like join: one "/" between, none added after a folder text that already ends in one.
std::string join(std::string_view folder, std::string_view name) {
  std::string out;
  out.reserve(folder.size() + 1 + name.size());
  out.append(folder);
  if (out.empty() || out.back() != '/') out += '/';
  out.append(name);
  return out;
}

// The canonical path as text, or none when it cannot be resolved.
std::optional<std::string> canonical_text(const char* path) {
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path, nullptr), &::free);
  if (!resolved) return std::nullopt;
  return codec::from_utf8_lossy(resolved.get());
}

// An entry listed and gone before its size was read (an editor's temporary file) is not there.
bool gone(const infra::fs::FolderEntry& entry) { return infra::fs::is_gone(entry.stat_error); }

// Lists the folder through one descriptor, so each size is read relative to it rather than by
// walking the whole path again. `follow` opens a link at the folder's own place (the root may be
// one); below the root a folder entry that turned into a link meanwhile gives no entries.
std::vector<DirEntryInfo> list_folder(const std::string& folder, const IgnoreSet& ignore_set,
                                      bool include_hidden, bool follow) {
  std::vector<DirEntryInfo> out;
  std::error_code error;
  auto listing = infra::fs::list_folder(
      folder, error, {.follow_link = follow, .types = infra::fs::EntryTypes::own, .sizes = true, .sorted = true});
  if (!listing) return out;
  out.reserve(listing->entries.size());
  for (infra::fs::FolderEntry& entry : listing->entries) {
    if (gone(entry)) continue;
    std::string name = codec::is_valid_utf8(entry.name) ? entry.name : codec::from_utf8_lossy(entry.name);
    if (should_skip(name, ignore_set, include_hidden)) continue;
    DirEntryInfo info;
    info.path = join(folder, entry.name);
    info.name = std::move(name);
    info.is_dir = entry.type == infra::fs::EntryType::folder;
    info.is_symlink = entry.type == infra::fs::EntryType::link;
    info.size = entry.size;
    out.push_back(std::move(info));
  }
  return out;
}

// The kept entries of the walk's current folder, as list_folder gives them.
std::vector<DirEntryInfo> kept_entries(infra::fs::FolderWalk& walk, const std::string& folder,
                                       const IgnoreSet& ignore_set, bool include_hidden) {
  std::vector<DirEntryInfo> out;
  out.reserve(walk.listing().entries.size());
  while (const infra::fs::FolderEntry* entry = walk.next()) {
    if (gone(*entry)) continue;
    std::string name = codec::is_valid_utf8(entry->name) ? entry->name : codec::from_utf8_lossy(entry->name);
    if (should_skip(name, ignore_set, include_hidden)) continue;
    out.push_back({join(folder, entry->name), std::move(name), entry->type == infra::fs::EntryType::folder,
                   entry->type == infra::fs::EntryType::link, entry->size});
  }
  return out;
}

// The entry's name as the file system holds it: `name` is its text, with bytes that are not
// UTF-8 replaced, and no folder is found by that.
std::string_view listed_name(const DirEntryInfo& entry) {
  return std::string_view(entry.path).substr(entry.path.rfind('/') + 1);
}

// One walk's settings and counters. The walk goes down by descriptors (infra::fs::FolderWalk):
// each folder below the start is opened relative to its parent's and never through a link, so
// a folder swapped for a link meanwhile is listed as an empty folder, not followed. Folders
// still being filled are kept on a stack of their own, so no depth of tree exhausts the stack.
struct Walk {
  const IgnoreSet& ignore_set;
  bool include_hidden;
  std::uint64_t max_depth;
  std::uint64_t& files;
  std::uint64_t& dirs;

  struct Open {
    TreeNode node;
    std::optional<std::string> canonical;
    std::vector<DirEntryInfo> entries;
    std::size_t next = 0;
    std::uint64_t depth = 0;
  };

  // The node of a folder, its children not yet listed. `canonical` is the folder's resolved path
  // when known: below a resolved folder an entry that is no link resolves to that path, "/" and
  // its name, so only links cost a resolution.
  Open folder_node(const std::string& path, std::optional<std::string> canonical, std::string name,
                   std::uint64_t depth) {
    ++dirs;
    if (!canonical) canonical = canonical_text(path.c_str());
    TreeNode node{std::move(name), canonical ? *canonical : codec::from_utf8_lossy(path),
                  NodeType::Directory, 0, false, std::vector<TreeNode>{}};
    return Open{std::move(node), std::move(canonical), {}, 0, depth};
  }

  TreeNode run(const std::string& root, std::string name, std::uint64_t depth) {
    infra::fs::FolderWalk walk({.follow_link = true, .types = infra::fs::EntryTypes::own,
                                .sizes = true, .sorted = true});
    std::vector<Open> stack;
    stack.push_back(folder_node(root, std::nullopt, std::move(name), depth));
    std::error_code error;
    // The walk is in the top folder of `stack` exactly while `in_walk` says so.
    std::vector<bool> in_walk{depth < max_depth && walk.start(root, error)};
    if (in_walk.back()) stack.back().entries = kept_entries(walk, root, ignore_set, include_hidden);
    for (;;) {
      Open& top = stack.back();
      if (top.next == top.entries.size()) {
        if (stack.size() == 1) return std::move(top.node);
        if (in_walk.back()) walk.leave();
        in_walk.pop_back();
        TreeNode done = std::move(top.node);
        stack.pop_back();
        stack.back().node.children->push_back(std::move(done));
        continue;
      }
      DirEntryInfo& e = top.entries[top.next++];
      std::optional<std::string> resolved;
      if (top.canonical && !e.is_symlink) resolved = join(*top.canonical, e.name);
      if (e.is_dir) {
        const std::uint64_t child_depth = top.depth + 1;
        const bool entered = child_depth < max_depth && walk.enter(listed_name(e), error);
        Open child = folder_node(e.path, std::move(resolved), std::move(e.name), child_depth);
        if (entered) child.entries = kept_entries(walk, e.path, ignore_set, include_hidden);
        stack.push_back(std::move(child));
        in_walk.push_back(entered);
        continue;
      }
      ++files;
      if (!resolved) resolved = canonical_text(e.path.c_str());
      top.node.children->push_back(TreeNode{std::move(e.name),
                                            resolved ? std::move(*resolved) : codec::from_utf8_lossy(e.path),
                                            NodeType::File, e.size, false, std::nullopt});
    }
  }
};

// The root's name: its last component, or the whole text when it has none ("." and "/").
std::string root_name(const fs::path& path) {
  const std::string& raw = path.native();
  const std::optional<std::string_view> last = codec::file_name(raw);
  return codec::from_utf8_lossy(last ? *last : std::string_view(raw));
}

}  // namespace

Result<ScanResult> scan_workspace(const fs::path& root, const ScanOptions& options) {
  std::error_code ec;
  if (codec::holds_nul(root.native()) || !fs::is_directory(root, ec)) {
    return AppError::invalid_params(std::string(codec::kNotADirectory) + codec::path_text(root));
  }
  const IgnoreSet ignore_set = build_ignore_set(options);
  const std::uint64_t limit = options.max_depth.value_or(kScanDefaultDepth);
  ScanResult result;
  result.root = build_tree(root, ignore_set, options.include_hidden, limit, 0, result.total_files,
                           result.total_dirs);
  result.scanned_at = codec::now_rfc3339();
  return result;
}

TreeNode build_tree(const fs::path& path, const IgnoreSet& ignore_set, bool include_hidden,
                    std::uint64_t max_depth, std::uint64_t depth, std::uint64_t& file_count,
                    std::uint64_t& dir_count) {
  Walk walk{ignore_set, include_hidden, max_depth, file_count, dir_count};
  return walk.run(path.native(), root_name(path), depth);
}

std::vector<DirEntryInfo> list_entries(const fs::path& folder, const IgnoreSet& ignore_set,
                                       bool include_hidden) {
  return list_folder(folder.native(), ignore_set, include_hidden, /*follow=*/true);
}

bool should_skip(const std::string& name, const IgnoreSet& ignore_set, bool include_hidden) {
  if (!include_hidden && name.starts_with('.')) return true;
  return ignore_set.contains(name);
}

IgnoreSet build_ignore_set(const ScanOptions& options) {
  IgnoreSet set;
  for (std::string_view name : kIgnoredNames) set.emplace(name);
  set.insert(options.extra_ignore.begin(), options.extra_ignore.end());
  return set;
}

std::string abs_path_string(const fs::path& path) {
  std::optional<std::string> resolved = canonical_text(path.c_str());
  return resolved ? std::move(*resolved) : codec::path_text(path);
}

ScanOptions map_scan_options(const ScanOptions& options) {
  ScanOptions out = options;
  if (!out.max_depth) out.max_depth = kMapDefaultDepth;
  return out;
}

Result<ScanResult> scan_existing_workspace(const std::string& path,
                                           const std::optional<ScanOptions>& options) {
  if (!infra::codec::entry_exists(path)) {
    return infra::AppError::invalid_params(std::string(codec::kPathDoesNotExist) + path);
  }
  return scan_workspace(path, options.value_or(ScanOptions{}));
}

}  // namespace feature::analyzer

// Directory scan over a generated tree of 100,000 entries up to 12 deep: scan_workspace's
// entries per second beside GNU find listing sizes and paths of the same warm tree (best of
// three), and scan_workspace's walk by descriptors beside the walk by paths it replaced, on the
// same tree building the same answer (best of five, alternated), in the same run.
// Run: bench/workspace_scan/run.sh (or build/bench_workspace_scan [FOLDER], which generates the
// tree in FOLDER and keeps it there, or in a temporary folder removed afterwards).

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "feature/analyzer/scan.h"
#include "infra/codec/unicode.h"
#include "infra/codec/uuid.h"
#include "infra/fs/folder.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kEntries = 100000;
constexpr int kMaxDepth = 12;
constexpr int kFilesPerFolder = 12;
constexpr int kFoldersPerFolder = 2;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Breadth first: every folder holds twelve files of assorted (sparse) sizes and two subfolders
// until the last level; one file in fifty is a symbolic link to its neighbour.
int generate(const fs::path& root) {
  fs::create_directories(root);
  std::deque<std::pair<fs::path, int>> folders{{root, 0}};
  int entries = 0;
  while (!folders.empty() && entries < kEntries) {
    auto [folder, depth] = folders.front();
    folders.pop_front();
    for (int i = 0; i < kFilesPerFolder && entries < kEntries; ++i, ++entries) {
      const fs::path file = folder / ("file_" + std::to_string(i) + ".txt");
      if (entries % 50 == 49) {
        fs::create_symlink("file_0.txt", file);
        continue;
      }
      const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0 || ::ftruncate(fd, (entries * 37) % 9000) != 0) {
        std::perror(file.c_str());
        std::exit(1);
      }
      ::close(fd);
    }
    if (depth == kMaxDepth) continue;
    for (int i = 0; i < kFoldersPerFolder && entries < kEntries; ++i, ++entries) {
      const fs::path sub = folder / ("dir_" + std::to_string(i));
      fs::create_directory(sub);
      folders.emplace_back(sub, depth + 1);
    }
  }
  return entries;
}

// GNU find printing size and path of every entry below the root, read through a pipe.
std::pair<double, long> run_find(const fs::path& root) {
  const std::string command = "find '" + root.string() + "' -mindepth 1 -printf '%s %p\\n'";
  const auto start = Clock::now();
  FILE* out = ::popen(command.c_str(), "r");
  if (out == nullptr) {
    std::perror("popen");
    std::exit(1);
  }
  long lines = 0;
  char buffer[1 << 16];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, out)) > 0) {
    for (std::size_t i = 0; i < n; ++i) lines += buffer[i] == '\n';
  }
  ::pclose(out);
  return {seconds_since(start), lines};
}

std::pair<double, long> run_scan(const fs::path& root) {
  feature::analyzer::ScanOptions options;
  options.max_depth = kMaxDepth + 1;
  const auto start = Clock::now();
  auto result = feature::analyzer::scan_workspace(root, options);
  const double seconds = seconds_since(start);
  if (!result.ok()) {
    std::fprintf(stderr, "scan failed: %s\n", result.error().display().c_str());
    std::exit(1);
  }
  // The root is counted among the folders; find leaves it out with -mindepth 1.
  return {seconds, static_cast<long>(result->total_files + result->total_dirs - 1)};
}

// The scan as it walked before descriptors: each folder opened again by its whole path (only
// the start through a link), the same tree built. The peer of scan_workspace's descriptor walk.
namespace path_walk {

using feature::analyzer::DirEntryInfo;
using feature::analyzer::IgnoreSet;
using feature::analyzer::NodeType;
using feature::analyzer::TreeNode;
namespace codec = infra::codec;

std::string join(std::string_view folder, std::string_view name) {
  std::string out;
  out.reserve(folder.size() + 1 + name.size());
  out.append(folder);
  if (out.empty() || out.back() != '/') out += '/';
  out.append(name);
  return out;
}

std::optional<std::string> canonical_text(const char* path) {
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path, nullptr), &::free);
  if (!resolved) return std::nullopt;
  return codec::from_utf8_lossy(resolved.get());
}

std::vector<DirEntryInfo> list_folder(const std::string& folder, const IgnoreSet& ignore_set,
                                      bool include_hidden, bool follow) {
  std::vector<DirEntryInfo> out;
  std::error_code error;
  auto listing = infra::fs::list_folder(
      folder, error, {.follow_link = follow, .types = infra::fs::EntryTypes::own, .sizes = true, .sorted = true});
  if (!listing) return out;
  out.reserve(listing->entries.size());
  for (infra::fs::FolderEntry& entry : listing->entries) {
    std::string name = codec::is_valid_utf8(entry.name) ? entry.name : codec::from_utf8_lossy(entry.name);
    if (feature::analyzer::should_skip(name, ignore_set, include_hidden)) continue;
    out.push_back({join(folder, entry.name), std::move(name), entry.type == infra::fs::EntryType::folder,
                   entry.type == infra::fs::EntryType::link, entry.size});
  }
  return out;
}

struct Walk {
  const IgnoreSet& ignore_set;
  std::uint64_t max_depth;
  std::uint64_t files = 0;
  std::uint64_t dirs = 0;

  TreeNode folder(const std::string& path, std::optional<std::string> canonical, std::string name,
                  std::uint64_t depth, bool start) {
    ++dirs;
    if (!canonical) canonical = canonical_text(path.c_str());
    TreeNode node{std::move(name), canonical ? *canonical : codec::from_utf8_lossy(path),
                  NodeType::Directory, 0, false, std::vector<TreeNode>{}};
    if (depth >= max_depth) return node;
    std::vector<DirEntryInfo> entries = list_folder(path, ignore_set, false, start);
    std::vector<TreeNode>& children = *node.children;
    children.reserve(entries.size());
    for (DirEntryInfo& e : entries) {
      std::optional<std::string> resolved;
      if (canonical && !e.is_symlink) resolved = join(*canonical, e.name);
      if (e.is_dir) {
        children.push_back(folder(e.path, std::move(resolved), std::move(e.name), depth + 1, false));
        continue;
      }
      ++files;
      if (!resolved) resolved = canonical_text(e.path.c_str());
      children.push_back(TreeNode{std::move(e.name), resolved ? std::move(*resolved) : codec::from_utf8_lossy(e.path),
                                  NodeType::File, e.size, false, std::nullopt});
    }
    return node;
  }
};

std::pair<double, long> run(const fs::path& root) {
  feature::analyzer::ScanOptions options;
  const IgnoreSet ignore_set = feature::analyzer::build_ignore_set(options);
  const auto start = Clock::now();
  Walk walk{ignore_set, kMaxDepth + 1};
  TreeNode tree = walk.folder(root.native(), std::nullopt, root.filename().native(), 0, true);
  const double seconds = seconds_since(start);
  return {seconds, static_cast<long>(walk.files + walk.dirs - 1)};
}

}  // namespace path_walk

template <class Run>
std::pair<double, long> best_of_three(Run run) {
  auto best = run();
  for (int i = 0; i < 2; ++i) {
    auto next = run();
    if (next.first < best.first) best = next;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const bool keep = argc > 1;
  const fs::path root = keep ? fs::path(argv[1])
                             : fs::temp_directory_path() / ("corvane-bench-" + infra::codec::new_uuid_v4());
  auto start = Clock::now();
  const int generated = generate(root);
  std::printf("tree: %d entries, up to %d deep, generated in %.1f s\n", generated, kMaxDepth,
              seconds_since(start));

  (void)run_find(root);  // warm the caches for both
  const auto [find_s, find_n] = best_of_three([&] { return run_find(root); });
  // Alternated, best of five each, so a noisy moment weighs on both alike.
  auto scan = run_scan(root);
  auto paths = path_walk::run(root);
  for (int i = 0; i < 4; ++i) {
    if (auto next = run_scan(root); next.first < scan.first) scan = next;
    if (auto next = path_walk::run(root); next.first < paths.first) paths = next;
  }
  const auto [scan_s, scan_n] = scan;
  const auto [path_s, path_n] = paths;
  const double find_rate = find_n / find_s;
  const double scan_rate = scan_n / scan_s;
  std::printf("find -printf '%%s %%p\\n'  %8.1f ms  %8ld entries  %9.0f entries/s\n", find_s * 1e3,
              find_n, find_rate);
  std::printf("scan_workspace          %8.1f ms  %8ld entries  %9.0f entries/s  %.2fx find (target >= 0.5x)\n",
              scan_s * 1e3, scan_n, scan_rate, scan_rate / find_rate);
  std::printf("path walk (before)       %8.1f ms  %8ld entries  %9.0f entries/s\n", path_s * 1e3, path_n,
              path_n / path_s);
  std::printf("descriptor walk / path walk: %.3fx the time (goal <= 1.05x)\n", scan_s / path_s);
  if (!keep) fs::remove_all(root);
}

#include "feature/graph/scan.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <exception>
#include <numeric>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "feature/analyzer/ignore.h"
#include "feature/graph/parse.h"
#include "infra/codec/paths.h"
#include "infra/codec/time.h"
#include "infra/codec/unicode.h"
#include "infra/fs/file_io.h"
#include "infra/fs/folder.h"
#include "infra/fs/inside.h"
#include "infra/log.h"

namespace feature::graph::scan {
namespace {

namespace codec = infra::codec;
namespace fs = std::filesystem;

constexpr std::array<std::string_view, 6> kSourceExtensions = {"rs", "ts", "tsx", "js", "jsx", "py"};

constexpr std::string_view kUnreadable = "skipping unreadable file";
constexpr std::string_view kNoParser = "no parser for extension";
constexpr std::string_view kScanTaskFailed = "scan task failed: ";

// The name test of every entry, the root included: hidden names (other than ".") and the
// ignored names are skipped. `name` is the entry's name as text.
bool skipped_name(std::string_view name) {
  if (name.starts_with('.') && name != ".") return true;
  return std::find(analyzer::kIgnoredNames.begin(), analyzer::kIgnoredNames.end(), name) !=
         analyzer::kIgnoredNames.end();
}

std::optional<std::string> source_extension(const fs::path& path) {
  const std::string name = path.filename().native();
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  const std::string ext = name.substr(dot + 1);
  if (!codec::is_valid_utf8(ext)) return std::nullopt;
  if (std::find(kSourceExtensions.begin(), kSourceExtensions.end(), ext) == kSourceExtensions.end()) {
    return std::nullopt;
  }
  return ext;
}

struct SourceFile {
  fs::path path;      // the root as given, then the names walked
  fs::path relative;  // the names walked below the root
  std::string ext;
};

// Depth first through descriptors (infra::fs::FolderWalk): each folder is opened relative to
// its parent's descriptor and never through a link, so a folder swapped for a link meanwhile is
// not entered, and no depth of tree exhausts the stack or the descriptors. Entries that cannot
// be read are dropped and the walk goes on; a folder that fails mid-listing ends there.
std::vector<SourceFile> list_source_files(const fs::path& root, infra::fs::FolderWalk& walk) {
  std::vector<SourceFile> files;
  std::vector<std::pair<fs::path, fs::path>> folders{{root, fs::path()}};
  for (;;) {
    const infra::fs::FolderEntry* entry = walk.next();
    if (entry == nullptr) {
      if (!walk.leave()) break;
      folders.pop_back();
      continue;
    }
    if (skipped_name(codec::from_utf8_lossy(entry->name))) continue;
    fs::path path = folders.back().first / entry->name;
    fs::path relative = folders.back().second / entry->name;
    if (entry->type == infra::fs::EntryType::folder) {
      std::error_code ec;
      if (walk.enter(entry->name, ec)) folders.emplace_back(std::move(path), std::move(relative));
      continue;
    }
    if (entry->type != infra::fs::EntryType::file) continue;
    if (auto ext = source_extension(path)) {
      files.push_back({std::move(path), std::move(relative), std::move(*ext)});
    }
  }
  return files;
}

struct FileOutcome {
  enum class State { skipped, unreadable, no_parser, parsed } state = State::skipped;
  std::string error;
  parse::FileSymbols symbols;
};

// The size from lstat; 0 when it fails.
std::uintmax_t file_size(const SourceFile& file) {
  struct stat st {};
  return ::lstat(file.path.c_str(), &st) == 0 ? static_cast<std::uintmax_t>(st.st_size) : 0;
}

FileOutcome scan_file(const infra::fs::OpenFolder& root, const SourceFile& file, std::uintmax_t size) {
  FileOutcome out;
  if (size == 0 || size > kMaxParsedFileSize) return out;
  // Read where the walk found it, relative to the root's descriptor: a link swapped in for the
  // file or for a folder on its way is not followed, and a FIFO swapped in cannot hang a parse
  // thread. A file grown past the window meanwhile is left out as the window says.
  std::error_code error;
  std::optional<std::string> bytes = infra::fs::read_inside(
      root, file.relative, error, {.max_bytes = kMaxParsedFileSize, .links = infra::fs::Links::none});
  if (!bytes && error == infra::fs::kFileTooLarge) return out;
  if (!bytes) {
    out.state = FileOutcome::State::unreadable;
    out.error = error.message();
    return out;
  }
  std::optional<parse::FileSymbols> symbols = parse::parse_file(file.path, *bytes);
  bytes.reset();
  if (!symbols) {
    out.state = FileOutcome::State::no_parser;
    return out;
  }
  out.state = FileOutcome::State::parsed;
  out.symbols = std::move(*symbols);
  return out;
}

infra::AppError scan_failed(std::string_view what) {
  return infra::AppError::internal(std::string(kScanTaskFailed) + std::string(what));
}

infra::Result<CodeGraph> scan_graph(const fs::path& root, ParsePool& pool) {
  std::error_code ec;
  // A NUL would cut the path short, and the walk would list a folder the path does not name.
  if (codec::holds_nul(root.native()) || !fs::is_directory(root, ec)) {
    return infra::AppError::invalid_params(std::string(codec::kNotADirectory) + codec::path_text(root));
  }
  const auto failed = [](const infra::AppError& error) { return scan_failed(error.message()); };
  CodeGraph graph;
  const std::string root_text = codec::path_text(root);
  if (!skipped_name(codec::file_name(root_text).value_or(root_text))) {
    infra::fs::FolderWalk walk({.follow_link = true, .types = infra::fs::EntryTypes::own});
    std::error_code walk_error;
    const bool started = walk.start(root, walk_error);
    const std::vector<SourceFile> files = started ? list_source_files(root, walk) : std::vector<SourceFile>();
    const infra::fs::OpenFolder unopened;
    const infra::fs::OpenFolder& root_folder = started ? walk.folder() : unopened;
    std::vector<FileOutcome> outcomes(files.size());
    // Larger files are handed out first, so that no thread is left with a large one at the end
    // while the others wait; each result still goes to its place in walk order.
    std::vector<std::uintmax_t> sizes(files.size());
    if (auto sized = pool.run_all(files.size(), [&](std::size_t i) { sizes[i] = file_size(files[i]); }); !sized.ok()) {
      return failed(sized.error());
    }
    std::vector<std::size_t> order(files.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return sizes[a] > sizes[b]; });
    if (auto parsed = pool.run_all(files.size(), [&](std::size_t k) {
          outcomes[order[k]] = scan_file(root_folder, files[order[k]], sizes[order[k]]);
        });
        !parsed.ok()) {
      return failed(parsed.error());
    }
    // The events in walk order; then each file's symbols moved to its place in the joined
    // lists, the files spread over the threads, so the join costs no more than a share of it.
    std::vector<std::size_t> node_at(files.size() + 1, 0);
    std::vector<std::size_t> edge_at(files.size() + 1, 0);
    for (std::size_t i = 0; i < files.size(); ++i) {
      const FileOutcome& outcome = outcomes[i];
      switch (outcome.state) {
        case FileOutcome::State::skipped:
        case FileOutcome::State::parsed:
          break;
        case FileOutcome::State::unreadable:
          infra::log::warn(kUnreadable, {{"path", codec::path_text(files[i].path)}, {"error", outcome.error}});
          break;
        case FileOutcome::State::no_parser:
          infra::log::debug(kNoParser, {{"path", codec::path_text(files[i].path)}, {"ext", files[i].ext}});
          break;
      }
      node_at[i + 1] = node_at[i] + outcome.symbols.nodes.size();
      edge_at[i + 1] = edge_at[i] + outcome.symbols.edges.size();
    }
    graph.nodes.resize(node_at.back());
    graph.edges.resize(edge_at.back());
    auto joined = pool.run_all(files.size(), [&](std::size_t i) {
      parse::FileSymbols symbols = std::move(outcomes[i].symbols);
      std::move(symbols.nodes.begin(), symbols.nodes.end(), graph.nodes.begin() + node_at[i]);
      std::move(symbols.edges.begin(), symbols.edges.end(), graph.edges.begin() + edge_at[i]);
    });
    if (!joined.ok()) return failed(joined.error());
  }
  graph.scanned_at = codec::now_rfc3339();
  graph.workspace_root = codec::path_text(root);
  return graph;
}

}  // namespace

infra::Result<CodeGraph> scan_workspace_graph(const fs::path& root, ParsePool& pool) {
  // What the walk on this thread throws (memory, say) ends here too.
  try {
    return scan_graph(root, pool);
  } catch (const std::exception& e) {
    return scan_failed(e.what());
  }
}

}  // namespace feature::graph::scan

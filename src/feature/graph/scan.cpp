#include "feature/graph/scan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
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
#include "infra/log.h"

namespace feature::graph::scan {
namespace {

namespace codec = infra::codec;
namespace fs = std::filesystem;

constexpr std::array<std::string_view, 6> kSourceExtensions = {"rs", "ts", "tsx", "js", "jsx", "py"};

constexpr std::string_view kUnreadable = "skipping unreadable file";
constexpr std::string_view kNoParser = "no parser for extension";

// The name test of every entry, the root included: hidden names (other than ".") and the
// ignored names are skipped.
bool skipped_name(const fs::path& path) {
  const std::string text = codec::path_text(path);
  const std::string name(codec::file_name(text).value_or(text));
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
  fs::path path;
  std::string ext;
};

// Depth first with an explicit stack of open folders, so no depth of tree can exhaust the
// stack. Entries that cannot be read are dropped and the walk goes on.
std::vector<SourceFile> list_source_files(const fs::path& root) {
  std::vector<SourceFile> files;
  std::vector<fs::directory_iterator> stack;
  std::error_code ec;
  stack.emplace_back(root, ec);
  if (ec) return files;
  while (!stack.empty()) {
    fs::directory_iterator& it = stack.back();
    if (it == fs::directory_iterator()) {
      stack.pop_back();
      continue;
    }
    const fs::directory_entry entry = *it;
    it.increment(ec);
    if (ec) stack.back() = fs::directory_iterator();  // a folder that fails mid-listing ends there
    if (skipped_name(entry.path())) continue;
    std::error_code type_ec;
    const fs::file_type type = entry.symlink_status(type_ec).type();
    if (type_ec) continue;
    if (type == fs::file_type::directory) {
      fs::directory_iterator inner(entry.path(), ec);
      if (!ec) stack.push_back(std::move(inner));
      continue;
    }
    if (type != fs::file_type::regular) continue;
    if (auto ext = source_extension(entry.path())) files.push_back({entry.path(), std::move(*ext)});
  }
  return files;
}

struct FileOutcome {
  enum class State { skipped, unreadable, no_parser, parsed } state = State::skipped;
  std::string error;
  parse::FileSymbols symbols;
};

std::string error_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// The whole file; nullopt with the system's error text in `error` when it cannot be read.
std::optional<std::string> read_bytes(const fs::path& path, std::string& error) {
  // Non-blocking, so a FIFO swapped in after the walk cannot hang a parse thread.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    error = error_text(errno);
    return std::nullopt;
  }
  std::string bytes;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      bytes.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      error = error_text(errno);
      ::close(fd);
      return std::nullopt;
    }
  }
  ::close(fd);
  return bytes;
}

// The size from lstat; 0 when it fails.
std::uintmax_t file_size(const SourceFile& file) {
  struct stat st {};
  return ::lstat(file.path.c_str(), &st) == 0 ? static_cast<std::uintmax_t>(st.st_size) : 0;
}

FileOutcome scan_file(const SourceFile& file, std::uintmax_t size) {
  FileOutcome out;
  if (size == 0 || size > kMaxParsedFileSize) return out;
  std::optional<std::string> bytes = read_bytes(file.path, out.error);
  if (!bytes) {
    out.state = FileOutcome::State::unreadable;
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

}  // namespace

infra::Result<CodeGraph> scan_workspace_graph(const fs::path& root, ParsePool& pool) {
  std::error_code ec;
  if (!fs::is_directory(root, ec)) {
    return infra::AppError::invalid_params("not a directory: " + codec::path_text(root));
  }
  CodeGraph graph;
  if (!skipped_name(root)) {
    const std::vector<SourceFile> files = list_source_files(root);
    std::vector<FileOutcome> outcomes(files.size());
    // Larger files are handed out first, so that no thread is left with a large one at the end
    // while the others wait; each result still goes to its place in walk order.
    std::vector<std::uintmax_t> sizes(files.size());
    pool.run_all(files.size(), [&](std::size_t i) { sizes[i] = file_size(files[i]); });
    std::vector<std::size_t> order(files.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return sizes[a] > sizes[b]; });
    pool.run_all(files.size(), [&](std::size_t k) { outcomes[order[k]] = scan_file(files[order[k]], sizes[order[k]]); });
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
    pool.run_all(files.size(), [&](std::size_t i) {
      parse::FileSymbols symbols = std::move(outcomes[i].symbols);
      std::move(symbols.nodes.begin(), symbols.nodes.end(), graph.nodes.begin() + node_at[i]);
      std::move(symbols.edges.begin(), symbols.edges.end(), graph.edges.begin() + edge_at[i]);
    });
  }
  graph.scanned_at = codec::now_rfc3339();
  graph.workspace_root = codec::path_text(root);
  return graph;
}

}  // namespace feature::graph::scan

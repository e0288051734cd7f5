#include "feature/graph/scan.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <numeric>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "feature/analyzer/ignore.h"
#include "feature/graph/languages.h"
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

constexpr std::string_view kUnreadable = "skipping unreadable file";
constexpr std::string_view kNoParser = "no parser for extension";
constexpr std::string_view kScanTaskFailed = "scan task failed: ";

// Folders each parse thread keeps open between files, so that a file is mostly reached from a
// folder near it rather than from the root.
constexpr std::size_t kHeldPerThread = 8;

// The name test of every entry, the root included: hidden names (other than ".") and the
// ignored names are skipped. `name` is the entry's name as text.
bool skipped_name(std::string_view name) {
  if (name.starts_with('.') && name != ".") return true;
  return std::find(analyzer::kIgnoredNames.begin(), analyzer::kIgnoredNames.end(), name) !=
         analyzer::kIgnoredNames.end();
}

// The extension of a file name the code graph reads.
std::optional<std::string> source_extension(std::string_view name) {
  if (language_for_path(name) == nullptr) return std::nullopt;
  return std::string(*codec::extension(name));
}

constexpr std::size_t kRoot = 0;

// A folder the walk entered, by its name in its parent, so that the tree costs memory in step
// with its entries whatever their depth; and what it was, to tell it from anything put in its
// place later.
struct WalkedFolder {
  std::size_t parent = kRoot;  // the root's own is unused
  std::string name;            // the root's path as given, for the root
  dev_t device = 0;
  ino_t inode = 0;
};

struct SourceFile {
  std::size_t folder = kRoot;
  std::string name;
  std::string ext;
  std::uintmax_t size = 0;
};

// What the walk found: its folders (the root first) and the source files to parse.
struct Walked {
  std::vector<WalkedFolder> folders;
  std::vector<SourceFile> files;

  std::string path_of(const SourceFile& file) const {
    std::vector<const std::string*> names{&file.name};
    for (std::size_t at = file.folder; at != kRoot; at = folders[at].parent) names.push_back(&folders[at].name);
    std::string path = folders[kRoot].name;
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
      if (!path.empty() && path.back() != '/') path += '/';
      path += **name;
    }
    return path;
  }
};

bool same_folder(int fd, const WalkedFolder& folder) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && st.st_dev == folder.device && st.st_ino == folder.inode;
}

// Depth first through descriptors (infra::fs::FolderWalk): each folder is opened relative to
// its parent's descriptor and never through a link, so a folder swapped for a link meanwhile is
// not entered, and no depth of tree exhausts the stack or the descriptors. Each source file's
// size is read relative to its folder's descriptor; files outside the size window are left out
// here. Entries that cannot be read are dropped and the walk goes on; a folder that fails
// mid-listing ends there.
Walked walk_sources(const std::string& root_text, infra::fs::FolderWalk& walk) {
  Walked walked;
  walked.folders.push_back({kRoot, root_text});
  if (struct stat st {}; ::fstat(walk.folder().fd(), &st) == 0) {
    walked.folders[kRoot].device = st.st_dev;
    walked.folders[kRoot].inode = st.st_ino;
  }
  std::vector<std::size_t> open{kRoot};  // the folders the walk is in, innermost last
  for (;;) {
    const infra::fs::FolderEntry* entry = walk.next();
    if (entry == nullptr) {
      if (!walk.leave()) break;
      open.pop_back();
      continue;
    }
    if (skipped_name(codec::from_utf8_lossy(entry->name))) continue;
    if (entry->type == infra::fs::EntryType::folder) {
      std::error_code ec;
      if (!walk.enter(entry->name, ec)) continue;
      WalkedFolder folder{open.back(), entry->name};
      if (struct stat st {}; ::fstat(walk.folder().fd(), &st) == 0) {
        folder.device = st.st_dev;
        folder.inode = st.st_ino;
      }
      open.push_back(walked.folders.size());
      walked.folders.push_back(std::move(folder));
      continue;
    }
    if (entry->type != infra::fs::EntryType::file) continue;
    std::optional<std::string> ext = source_extension(entry->name);
    if (!ext) continue;
    // A stat that fails counts as size 0.
    struct stat st {};
    if (::fstatat(walk.folder().fd(), entry->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const auto size = static_cast<std::uintmax_t>(st.st_size);
    if (size == 0 || size > kMaxParsedFileSize) continue;
    walked.files.push_back({open.back(), entry->name, std::move(*ext), size});
  }
  return walked;
}

// The walk's folders opened again for reading, on one parse thread: each from the nearest one
// it holds (or the root), name by name, never through a link, and only while it is still the
// folder the walk listed.
class Reopener {
 public:
  Reopener(const Walked& walked, const infra::fs::OpenFolder& root) : walked_(walked), root_(root) {}

  // The folder `id`; null, with `error` set (ENOENT when something else stands there now),
  // when it cannot be had.
  const infra::fs::OpenFolder* open(std::size_t id, std::error_code& error) {
    std::vector<std::size_t> down;
    const infra::fs::OpenFolder* from = &root_;
    for (std::size_t at = id; at != kRoot; at = walked_.folders[at].parent) {
      if (const infra::fs::OpenFolder* held = find(at)) {
        from = held;
        break;
      }
      down.push_back(at);
    }
    if (down.empty()) return from;
    std::optional<infra::fs::OpenFolder> folder;
    for (auto at = down.rbegin(); at != down.rend(); ++at) {
      folder = (folder ? *folder : *from).open_sub(walked_.folders[*at].name, error);
      if (!folder) return nullptr;
    }
    if (!same_folder(folder->fd(), walked_.folders[id])) {
      error = {ENOENT, std::generic_category()};
      return nullptr;
    }
    Held& slot = held_[next_++ % held_.size()];
    slot = {id, std::move(*folder)};
    return &slot.folder;
  }

 private:
  struct Held {
    std::size_t id = kRoot;
    infra::fs::OpenFolder folder;
  };

  const infra::fs::OpenFolder* find(std::size_t id) const {
    for (const Held& h : held_) {
      if (h.id == id && h.folder.valid()) return &h.folder;
    }
    return nullptr;
  }

  const Walked& walked_;
  const infra::fs::OpenFolder& root_;
  std::array<Held, kHeldPerThread> held_;
  std::size_t next_ = 0;
};

struct FileOutcome {
  enum class State { skipped, unreadable, no_parser, parsed } state = State::skipped;
  std::string error;
  parse::FileSymbols symbols;
};

FileOutcome scan_file(const Walked& walked, const SourceFile& file, Reopener& folders) {
  FileOutcome out;
  // Read where the walk found it, relative to its folder's descriptor: a link swapped in for
  // the file or for a folder on its way is not followed, a folder put in place of the one
  // listed is not read, and a FIFO swapped in cannot hang a parse thread. A file grown past
  // the window meanwhile is left out as the window says.
  std::error_code error;
  std::optional<std::string> bytes;
  if (const infra::fs::OpenFolder* folder = folders.open(file.folder, error)) {
    bytes = infra::fs::read_inside(*folder, file.name, error,
                                   {.max_bytes = kMaxParsedFileSize, .links = infra::fs::Links::none});
  }
  if (!bytes && error == infra::fs::kFileTooLarge) return out;
  if (!bytes) {
    out.state = FileOutcome::State::unreadable;
    out.error = error.message();
    return out;
  }
  std::optional<parse::FileSymbols> symbols = parse::parse_file(walked.path_of(file), *bytes);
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
  std::error_code walk_error;
  std::optional<infra::fs::OpenFolder> root_folder;
  if (!skipped_name(codec::file_name(root_text).value_or(root_text))) {
    root_folder = infra::fs::OpenFolder::open(root, walk_error, /*follow_link=*/true);
  }
  // The walk lists through a descriptor of its own, given back when it ends; the reads start
  // from this one.
  std::optional<Walked> walked;
  if (const int copy = root_folder ? ::fcntl(root_folder->fd(), F_DUPFD_CLOEXEC, 0) : -1; copy >= 0) {
    infra::fs::FolderWalk walk({.follow_link = true, .types = infra::fs::EntryTypes::own});
    if (walk.start(infra::fs::OpenFolder::adopt(infra::fs::UniqueFd(copy)), walk_error)) {
      walked = walk_sources(root.native(), walk);
    }
  }
  if (walked) {
    const std::vector<SourceFile>& files = walked->files;
    std::vector<FileOutcome> outcomes(files.size());
    // Larger files are handed out first, so that no thread is left with a large one at the end
    // while the others wait (and each thread's memory is at its largest at the start, then
    // reused); each result still goes to its place in walk order.
    std::vector<std::size_t> order(files.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return files[a].size > files[b].size; });
    std::atomic<std::size_t> next{0};
    auto parsed = pool.run_all(std::min(pool.size(), files.size()), [&](std::size_t) {
      Reopener folders(*walked, *root_folder);
      for (std::size_t k; (k = next.fetch_add(1)) < files.size();) {
        outcomes[order[k]] = scan_file(*walked, files[order[k]], folders);
      }
    });
    if (!parsed.ok()) return failed(parsed.error());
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
          infra::log::warn(kUnreadable, {{"path", codec::from_utf8_lossy(walked->path_of(files[i]))},
                                         {"error", outcome.error}});
          break;
        case FileOutcome::State::no_parser:
          infra::log::debug(kNoParser, {{"path", codec::from_utf8_lossy(walked->path_of(files[i]))},
                                        {"ext", files[i].ext}});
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

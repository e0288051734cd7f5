#include "feature/graph/scan.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <deque>
#include <exception>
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
#include "infra/mutex.h"

namespace feature::graph::scan {
namespace {

namespace codec = infra::codec;
namespace fs = std::filesystem;

constexpr std::array<std::string_view, 6> kSourceExtensions = {"rs", "ts", "tsx", "js", "jsx", "py"};

constexpr std::string_view kUnreadable = "skipping unreadable file";
constexpr std::string_view kNoParser = "no parser for extension";
constexpr std::string_view kScanTaskFailed = "scan task failed: ";

// Files opened ahead of the parse threads, per thread: enough that none waits on the walk, few
// enough that a scan holds a handful of descriptors.
constexpr std::size_t kOpenAheadPerThread = 4;

// The name test of every entry, the root included: hidden names (other than ".") and the
// ignored names are skipped. `name` is the entry's name as text.
bool skipped_name(std::string_view name) {
  if (name.starts_with('.') && name != ".") return true;
  return std::find(analyzer::kIgnoredNames.begin(), analyzer::kIgnoredNames.end(), name) !=
         analyzer::kIgnoredNames.end();
}

std::optional<std::string> source_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string ext(name.substr(dot + 1));
  if (!codec::is_valid_utf8(ext)) return std::nullopt;
  if (std::find(kSourceExtensions.begin(), kSourceExtensions.end(), ext) == kSourceExtensions.end()) {
    return std::nullopt;
  }
  return ext;
}

bool in_window(std::uintmax_t size) { return size > 0 && size <= kMaxParsedFileSize; }

// What became of one source file, in walk order. The path and extension are kept only for the
// event that a skipped file logs.
struct FileOutcome {
  enum class State { skipped, unreadable, no_parser, parsed } state = State::skipped;
  std::string error;
  std::string path;
  std::string ext;
  parse::FileSymbols symbols;
};

// A source file the walk found, opened where it stands.
struct Job {
  infra::fs::UniqueFd fd;
  std::error_code open_error;  // set instead of fd when it could not be opened
  std::string path;            // the root as given, then the names walked
  std::string ext;
  FileOutcome* out = nullptr;  // its place among the outcomes, which never moves
};

// The opened files between the walk and the parse threads. Bounded, so a scan holds only so
// many descriptors; the walk never waits on it: when it is full, the walk parses the file
// itself.
class Feed {
 public:
  explicit Feed(std::size_t capacity) : capacity_(capacity) {}

  // Takes the job unless the feed is full; false leaves it with the caller.
  bool offer(Job& job) EXCLUDES(mutex_) {
    {
      infra::MutexLock lock(mutex_);
      if (jobs_.size() >= capacity_) return false;
      jobs_.push_back(std::move(job));
    }
    ready_.notify_one();
    return true;
  }

  // The next job, waiting for one; none once the feed is closed and empty.
  std::optional<Job> take() EXCLUDES(mutex_) {
    infra::UniqueLock lock(mutex_);
    ready_.wait(lock, [&]() REQUIRES(mutex_) { return closed_ || !jobs_.empty(); });
    if (jobs_.empty()) return std::nullopt;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    return job;
  }

  void close() EXCLUDES(mutex_) {
    {
      infra::MutexLock lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
  }

 private:
  const std::size_t capacity_;
  infra::Mutex mutex_;
  infra::CondVar ready_;
  std::deque<Job> jobs_ GUARDED_BY(mutex_);
  bool closed_ GUARDED_BY(mutex_) = false;
};

// Opens the file `name` of `folder` relative to the folder's descriptor (no link followed, a
// FIFO never waited on) and tells its size by what was opened. False when the file is left out:
// gone meanwhile, no regular file any more, or a size outside the window. One that cannot be
// opened (no permission, a link swapped in) is read as unreadable when its own size lies in the
// window, as a file whose read fails.
bool open_source(const infra::fs::OpenFolder& folder, const std::string& name, Job& job) {
  std::error_code error;
  infra::fs::FileStamp stamp;
  job.fd = infra::fs::open_inside(folder, name, error, infra::fs::Links::none, &stamp);
  if (job.fd.valid()) return in_window(static_cast<std::uintmax_t>(stamp.size));
  if (error == std::errc::no_such_file_or_directory || error == std::errc::is_a_directory ||
      error == infra::fs::kNotRegularFile) {
    return false;
  }
  struct stat st {};
  if (::fstatat(folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  job.open_error = error;
  return in_window(static_cast<std::uintmax_t>(st.st_size));
}

void parse_job(Job& job) {
  FileOutcome& out = *job.out;
  std::error_code error = job.open_error;
  std::optional<std::string> bytes;
  if (!error) {
    bytes = infra::fs::read_descriptor(job.fd.get(), error,
                                       {.regular_only = true, .max_bytes = kMaxParsedFileSize});
    job.fd.reset();
  }
  // Grown past the window since it was opened: left out as the window says.
  if (!bytes && error == infra::fs::kFileTooLarge) return;
  if (!bytes) {
    out.state = FileOutcome::State::unreadable;
    out.error = error.message();
    out.path = std::move(job.path);
    return;
  }
  std::optional<parse::FileSymbols> symbols = parse::parse_file(job.path, *bytes);
  bytes.reset();
  if (!symbols) {
    out.state = FileOutcome::State::no_parser;
    out.path = std::move(job.path);
    out.ext = std::move(job.ext);
    return;
  }
  out.state = FileOutcome::State::parsed;
  out.symbols = std::move(*symbols);
}

void append_name(std::string& path, std::string_view name) {
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
}

// Depth first through descriptors (infra::fs::FolderWalk): each folder is opened relative to
// its parent's descriptor and never through a link, so a folder swapped for a link meanwhile is
// not entered, and no depth of tree exhausts the stack or the descriptors. Each source file is
// opened relative to the descriptor of the folder it was listed in, so no path is resolved
// whole, however long. The walk holds one path, the current folder's, so its memory grows with
// the entries and not with their depth. Entries that cannot be read are dropped and the walk
// goes on; a folder that fails mid-listing ends there.
void walk_sources(std::string path, infra::fs::FolderWalk& walk, std::deque<FileOutcome>& outcomes,
                  Feed& feed) {
  std::vector<std::size_t> lengths;  // the path's length in each folder above the current one
  for (;;) {
    const infra::fs::FolderEntry* entry = walk.next();
    if (entry == nullptr) {
      if (!walk.leave()) break;
      path.resize(lengths.back());
      lengths.pop_back();
      continue;
    }
    if (skipped_name(codec::from_utf8_lossy(entry->name))) continue;
    if (entry->type == infra::fs::EntryType::folder) {
      std::error_code ec;
      if (walk.enter(entry->name, ec)) {
        lengths.push_back(path.size());
        append_name(path, entry->name);
      }
      continue;
    }
    if (entry->type != infra::fs::EntryType::file) continue;
    std::optional<std::string> ext = source_extension(entry->name);
    if (!ext) continue;
    Job job;
    if (!open_source(walk.folder(), entry->name, job)) continue;
    job.path = path;
    append_name(job.path, entry->name);
    job.ext = std::move(*ext);
    job.out = &outcomes.emplace_back();
    if (!feed.offer(job)) parse_job(job);
  }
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
  infra::fs::FolderWalk walk({.follow_link = true, .types = infra::fs::EntryTypes::own});
  std::error_code walk_error;
  if (!skipped_name(codec::file_name(root_text).value_or(root_text)) && walk.start(root, walk_error)) {
    // The outcomes in walk order; a deque, so the place a parse thread writes to never moves.
    std::deque<FileOutcome> outcomes;
    Feed feed(kOpenAheadPerThread * pool.size());
    // The first job walks (on a parse thread, so the walk and the parses overlap) and feeds the
    // others, which parse until the walk is over and the feed empty; then it parses too. Two
    // jobs at least, so that a pool of one thread still drains what is left.
    auto walked = pool.run_all(std::max<std::size_t>(pool.size(), 2), [&](std::size_t i) {
      if (i == 0) {
        struct Closer {
          Feed& feed;
          ~Closer() { feed.close(); }
        } closer{feed};
        walk_sources(root.native(), walk, outcomes, feed);
      }
      while (std::optional<Job> job = feed.take()) parse_job(*job);
    });
    if (!walked.ok()) return failed(walked.error());
    // The events in walk order; then each file's symbols moved to its place in the joined
    // lists, the files spread over the threads, so the join costs no more than a share of it.
    std::vector<std::size_t> node_at(outcomes.size() + 1, 0);
    std::vector<std::size_t> edge_at(outcomes.size() + 1, 0);
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
      const FileOutcome& outcome = outcomes[i];
      switch (outcome.state) {
        case FileOutcome::State::skipped:
        case FileOutcome::State::parsed:
          break;
        case FileOutcome::State::unreadable:
          infra::log::warn(kUnreadable, {{"path", codec::from_utf8_lossy(outcome.path)}, {"error", outcome.error}});
          break;
        case FileOutcome::State::no_parser:
          infra::log::debug(kNoParser, {{"path", codec::from_utf8_lossy(outcome.path)}, {"ext", outcome.ext}});
          break;
      }
      node_at[i + 1] = node_at[i] + outcome.symbols.nodes.size();
      edge_at[i + 1] = edge_at[i] + outcome.symbols.edges.size();
    }
    graph.nodes.resize(node_at.back());
    graph.edges.resize(edge_at.back());
    auto joined = pool.run_all(outcomes.size(), [&](std::size_t i) {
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
  // What the walk or a parse throws (memory, say) ends here too.
  try {
    return scan_graph(root, pool);
  } catch (const std::exception& e) {
    return scan_failed(e.what());
  }
}

}  // namespace feature::graph::scan

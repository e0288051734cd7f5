/*
 * Turns inotify events below watched folders into batches of file events that callers poll. Each
 * watch has a Watcher, whose set-up walks the tree on the caller's thread and then hands the
 * folder table to a thread of its own. That thread reads events, lets the debouncer gather the
 * changed paths, and passes the due ones to a handler that filters them by the watch's patterns
 * and appends them to one queue shared by all watches. SourceObserver keeps the watches by id
 * under a read-write lock, and builds and stops them outside it, because both can take long.
 */
#include "infra/observer.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <unordered_map>

#include <re2/re2.h>
#include <fmt/format.h>

#include "infra/codec/unicode.h"
#include "infra/debouncer.h"
#include "infra/fs/folder.h"
#include "infra/log.h"

namespace infra {
// Not "fs": that is infra's own file namespace, which a combined unit may declare before this.
namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Creation and moves in lead to new watches below, moves out to dropped ones. IN_IGNORED and
// IN_Q_OVERFLOW are handled too but not listed, since the kernel sends them unasked.
constexpr std::uint32_t kEventMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB |
                                     IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                     IN_DELETE_SELF | IN_MOVE_SELF;

std::string errno_text(int err) { return std::strerror(err); }

std::string lossy_path_text(const stdfs::path& path) { return codec::from_utf8_lossy(path.native()); }

AppError watch_failure(const stdfs::path& path, int err) {
  // ENOSPC from inotify means the per-user watch limit, not a full disk.
  std::string reason = err == ENOSPC
                           ? "the system's limit of file watches is reached"
                           : errno_text(err);
  return AppError::observer("cannot watch " + lossy_path_text(path) + ": " + reason);
}

using BatchHandler = std::function<void(std::vector<stdfs::path>)>;

// One recursive inotify watch with its debouncing thread. Owning it keeps the watch alive;
// destroying it stops the thread and drops changes not yet delivered.
class Watcher {
 public:
  // The thread is started last, so set-up fills `dirs_` with no other thread looking. On an early
  // return the destructor cleans up whatever had been opened by then.
  static Result<std::unique_ptr<Watcher>> start(const stdfs::path& root,
                                                std::chrono::milliseconds debounce,
                                                std::chrono::milliseconds max_wait,
                                                BatchHandler handler) {
    std::unique_ptr<Watcher> watcher(new Watcher(debounce, max_wait, std::move(handler)));
    auto start_failure = [&](const std::string& reason) {
      return AppError::observer("cannot start a file watcher for " + lossy_path_text(root) + ": " +
                                reason);
    };
    watcher->inotify_fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watcher->inotify_fd_ < 0) return start_failure(errno_text(errno));
    watcher->wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (watcher->wake_fd_ < 0) return start_failure(errno_text(errno));
    // The root may be a link to a folder; links below it are not followed.
    int wd = inotify_add_watch(watcher->inotify_fd_, root.c_str(), kEventMask);
    if (wd < 0) return watch_failure(root, errno);
    watcher->dirs_[wd] = root;
    CORVANE_RETURN_IF_ERROR(watcher->add_subtree(root, /*report=*/false, /*strict=*/true));
    try {
      // The raw pointer stays good because the destructor joins the thread before any member goes
      // away.
      watcher->thread_ = std::thread([w = watcher.get()] { w->run(); });
    } catch (const std::system_error& e) {
      return start_failure(e.what());
    }
    return watcher;
  }

  ~Watcher() {
    // Not joinable when start() failed before the thread was made. Otherwise the write to the
    // eventfd ends a poll that may be waiting without a time-out, and the descriptors are closed
    // only after the join, when the thread can no longer use them.
    if (thread_.joinable()) {
      std::uint64_t one = 1;
      [[maybe_unused]] auto n = ::write(wake_fd_, &one, sizeof one);
      thread_.join();
    }
    if (wake_fd_ >= 0) ::close(wake_fd_);
    if (inotify_fd_ >= 0) ::close(inotify_fd_);
  }

  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

 private:
  Watcher(std::chrono::milliseconds debounce, std::chrono::milliseconds max_wait, BatchHandler handler)
      : handler_(std::move(handler)), pending_(debounce, max_wait) {}

  // Watches every folder below `dir`. With `report`, every entry found is recorded as
  // changed: files made in a new folder before its watch existed would otherwise be missed.
  // With `strict` (set-up), failures other than entries vanishing under the walk are errors.
  // The walk goes down by descriptors and each folder is watched through the descriptor that
  // listed it, so a folder swapped for a link meanwhile is neither entered nor watched.
  Status add_subtree(const stdfs::path& dir, bool report, bool strict) {
    // Only the root given at set-up may be a link. A folder found later is walked with links
    // refused, since its name may point elsewhere by now.
    fs::FolderWalk walk({.follow_link = strict, .types = fs::EntryTypes::own});
    std::error_code ec;
    if (!walk.start(dir, ec)) return ec == std::errc::permission_denied ? ok_status() : walk_failure(dir, ec, strict);
    const auto now = Clock::now();
    // Runs in step with the walk: the last element is the path of the folder being listed, pushed
    // on entering and popped on leaving. `dir` itself is watched by the caller beforehand.
    std::vector<stdfs::path> folders{dir};
    for (;;) {
      const fs::FolderEntry* entry = walk.next();
      if (entry == nullptr) {
        if (walk.listing().error) CORVANE_RETURN_IF_ERROR(walk_failure(folders.back(), walk.listing().error, strict));
        if (!walk.leave()) break;
        folders.pop_back();
        continue;
      }
      stdfs::path path = folders.back() / entry->name;
      if (report) pending_.touch(path, now);
      if (entry->type != fs::EntryType::folder) continue;
      if (!walk.enter(entry->name, ec)) {
        // An unreadable folder is left out without failing the set-up, even a strict one.
        if (ec == std::errc::permission_denied) continue;
        CORVANE_RETURN_IF_ERROR(walk_failure(path, ec, strict));
        continue;
      }
      folders.push_back(path);
      // The entry under /proc/self/fd is itself a link that must be followed to reach the open
      // folder, so the mask here has no IN_DONT_FOLLOW.
      const std::string opened = "/proc/self/fd/" + std::to_string(walk.folder().fd());
      int wd = inotify_add_watch(inotify_fd_, opened.c_str(), kEventMask | IN_ONLYDIR);
      if (wd < 0) {
        int err = errno;
        // The folder vanished or may not be read. It was already entered and pushed, so the walk
        // goes on inside it and leaves it in the usual way.
        if (err == ENOENT || err == EACCES || err == ENOTDIR) continue;
        if (strict) return watch_failure(path, err);
        log::warn("file watcher: " + watch_failure(path, err).message());
        continue;
      }
      // inotify gives the same descriptor again for a folder it already watches, so this
      // assignment replaces the stored path instead of adding a second entry.
      dirs_[wd] = std::move(path);
    }
    return ok_status();
  }

  Status walk_failure(const stdfs::path& dir, const std::error_code& ec, bool strict) {
    // A watched file (a linked worktree's ".git" is one) has nothing below it to walk.
    if (!strict || ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) {
      return ok_status();
    }
    return AppError::observer("cannot watch " + lossy_path_text(dir) + ": " + ec.message());
  }

  // Stops watching a folder that left the tree, and everything below it.
  void drop_subtree(const stdfs::path& dir) {
    const std::string& prefix = dir.native();
    for (auto it = dirs_.begin(); it != dirs_.end();) {
      const std::string& p = it->second.native();
      // The separator check keeps siblings apart: dropping "/a/b" takes "/a/b/c" along but leaves
      // "/a/bc".
      bool inside = p == prefix || (p.size() > prefix.size() && p.compare(0, prefix.size(), prefix) == 0 &&
                                    p[prefix.size()] == '/');
      if (inside) {
        // The kernel answers this with an IN_IGNORED event. By the time it is read the entry is
        // gone from `dirs_`, and handle_event passes over it.
        inotify_rm_watch(inotify_fd_, it->first);
        it = dirs_.erase(it);
      } else {
        ++it;
      }
    }
  }

  void run() {
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
      // With nothing pending, poll waits without limit until an event or the destructor's wake-up.
      int timeout_ms = -1;
      if (auto due = pending_.next_due()) {
        // Rounded up, so 0.4 ms left becomes a wait of 1 ms. Rounded down it would be 0, and the
        // loop would spin until the batch is due.
        auto ms = std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now()).count();
        timeout_ms = ms < 0 ? 0 : static_cast<int>(ms);
      }
      pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      int n = ::poll(fds, 2, timeout_ms);
      if (n < 0 && errno != EINTR) {
        log::warn("file watcher: poll failed: " + errno_text(errno));
        return;
      }
      // Checked before the events, so a stop takes effect even while changes keep coming in.
      if (n > 0 && (fds[1].revents & POLLIN)) return;
      if (n > 0 && (fds[0].revents & POLLIN)) read_events(buffer, sizeof buffer);
      // Reached after events, a time-out or an interrupted poll alike, so a steady flow of events
      // does not keep due changes back.
      auto batch = pending_.take_due(Clock::now());
      if (!batch.empty()) handler_(std::move(batch));
    }
  }

  void read_events(char* buffer, std::size_t size) {
    for (;;) {
      // The descriptor does not block, so the loop empties the queue and ends on EAGAIN. After
      // EINTR it also returns; whatever is left makes the next poll return at once.
      ssize_t len = ::read(inotify_fd_, buffer, size);
      if (len <= 0) {
        if (len < 0 && errno != EAGAIN && errno != EINTR) {
          log::warn("file watcher: read failed: " + errno_text(errno));
        }
        return;
      }
      const auto now = Clock::now();
      for (char* p = buffer; p < buffer + len;) {
        auto* event = reinterpret_cast<inotify_event*>(p);
        // Events vary in size: `len` counts the name with its padding of null bytes, and is 0 when
        // there is no name.
        p += sizeof(inotify_event) + event->len;
        handle_event(*event, now);
      }
    }
  }

  void handle_event(const inotify_event& event, Clock::time_point now) {
    if (event.mask & IN_Q_OVERFLOW) {
      log::warn("file watcher: the event queue overflowed; some changes were lost");
      return;
    }
    auto dir = dirs_.find(event.wd);
    // Events queued before drop_subtree removed their folder still arrive afterwards and are
    // ignored here.
    if (dir == dirs_.end()) return;
    // The kernel has ended the watch, for instance because the folder was deleted, so its
    // descriptor means nothing any more.
    if (event.mask & IN_IGNORED) {
      dirs_.erase(dir);
      return;
    }
    // A nameless event concerns the watched folder or file itself; a named one concerns an entry
    // in it.
    stdfs::path path = event.len > 0 ? dir->second / event.name : dir->second;
    pending_.touch(path, now);
    if (!(event.mask & IN_ISDIR) || event.len == 0) return;
    if (event.mask & IN_MOVED_FROM) {
      // Watches follow the folder, not its path, and would go on reporting changes under the old
      // name. If it moved to another place in the tree, the IN_MOVED_TO event watches it again
      // under the new one.
      drop_subtree(path);
    } else if (event.mask & (IN_CREATE | IN_MOVED_TO)) {
      // The watch comes before the walk below: an entry made in between is then seen by the event,
      // the walk or both, and the debouncer takes a repeated path. The flags refuse a name that
      // has since become a link or a plain file.
      int wd = inotify_add_watch(inotify_fd_, path.c_str(), kEventMask | IN_DONT_FOLLOW | IN_ONLYDIR);
      if (wd < 0) {
        int err = errno;
        if (err != ENOENT) log::warn("file watcher: " + watch_failure(path, err).message());
        return;
      }
      dirs_[wd] = path;
      (void)add_subtree(path, /*report=*/true, /*strict=*/false);
    }
  }

  const BatchHandler handler_;
  // Both descriptors start at -1 so that the destructor closes only those that were opened.
  int inotify_fd_ = -1;
  int wake_fd_ = -1;
  // Owned by the set-up in start() and then by the thread alone.
  std::unordered_map<int, stdfs::path> dirs_;
  // Needs no lock: set-up walks with `report` off, so only the thread touches it.
  Debouncer pending_;
  std::thread thread_;
};

// --- glob patterns -------------------------------------------------------------------------

// Translates a glob into an anchored RE2 pattern; nullopt when the glob is invalid or can
// match nothing (a set made only of reversed ranges).
std::optional<std::string> glob_to_regex(std::string_view glob) {
  // Working on code points rather than bytes lets "?" and the sets match one whole character. Text
  // that is not valid UTF-8 makes the glob invalid.
  std::vector<char32_t> cps;
  for (const char *p = glob.data(), *end = p + glob.size(); p < end;) {
    char32_t c = codec::decode_utf8(p, end);
    if (c == codec::kInvalidScalar) return std::nullopt;
    cps.push_back(c);
  }
  // Each literal is written as a hex escape, "." as \x{2e} for example, so no character of the
  // glob can act as regex syntax.
  auto hex = [](char32_t c) { return "\\x{" + fmt::format("{:x}", static_cast<std::uint32_t>(c)) + "}"; };
  const std::size_t n = cps.size();
  std::string out;
  bool last_was_recursive = false;
  for (std::size_t i = 0; i < n;) {
    char32_t c = cps[i];
    if (c == '?') {
      out += ".";
      ++i;
      last_was_recursive = false;
    } else if (c == '*') {
      std::size_t start = i;
      while (i < n && cps[i] == '*') ++i;
      std::size_t count = i - start;
      if (count > 2) return std::nullopt;
      if (count == 1) {
        out += ".*";
        last_was_recursive = false;
        continue;
      }
      // "**" must be a whole path component.
      if (start != 0 && cps[start - 1] != '/') return std::nullopt;
      if (i == n) {
        out += ".*";
      } else if (cps[i] == '/') {
        ++i;
        if (!last_was_recursive) out += "(?:.*/)?";
        last_was_recursive = true;
        continue;
      } else {
        return std::nullopt;
      }
      last_was_recursive = false;
    } else if (c == '[') {
      // Only "!" negates. A leading "^" is an ordinary member, and its escape keeps RE2 from
      // reading it as a negation.
      bool negated = i + 1 < n && cps[i + 1] == '!';
      std::size_t body = negated ? i + 2 : i + 1;
      // The first character of the set may be "]" itself.
      std::size_t close = body + 1;
      while (close < n && cps[close] != ']') ++close;
      // A set that is not closed makes the whole glob invalid. That includes "[]" and "[!]", where
      // the bracket counts as the first member.
      if (close >= n) return std::nullopt;
      std::string set;
      for (std::size_t k = body; k < close;) {
        // A "-" makes a range only between two members; in "[a-]" it stands for itself.
        if (k + 2 < close && cps[k + 1] == '-') {
          // A reversed range adds nothing, so "[z-a0]" matches just "0".
          if (cps[k] <= cps[k + 2]) set += hex(cps[k]) + "-" + hex(cps[k + 2]);
          k += 3;
        } else {
          set += hex(cps[k]);
          k += 1;
        }
      }
      // Only reversed ranges were given. "[z-a]" can match nothing and fails, while "[!z-a]"
      // excludes nothing and becomes any one character.
      if (set.empty()) {
        if (!negated) return std::nullopt;
        out += ".";
      } else {
        out += (negated ? "[^" : "[") + set + "]";
      }
      i = close + 1;
      last_was_recursive = false;
    } else {
      out += hex(c);
      ++i;
      last_was_recursive = false;
    }
  }
  return out;
}

// The last path component, or "" for a path that has none ("/", "..", "").
std::string_view file_name(std::string_view path) {
  // Trailing slashes and "." components are peeled off in turn: "a/b/./" becomes "a/b/.", then
  // "a/b", and gives "b".
  while (true) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    auto slash = path.rfind('/');
    std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (last == "." && slash != std::string_view::npos) {
      path = path.substr(0, slash);
      continue;
    }
    if (last == "." || last == "..") return {};
    return last;
  }
}

}  // namespace

// --- patterns ---------------------------------------------------------------------------

struct PatternSet::Compiled {
  bool markdown = false;           // the "*.md" shortcut
  std::unique_ptr<RE2> regex;      // null for an invalid glob: never matches
};

// An empty list matches every path. A list holding only invalid globs is not empty, and matches
// none.
PatternSet::PatternSet(const std::vector<std::string>& patterns) : match_all_(patterns.empty()) {
  RE2::Options options;
  options.set_log_errors(false);
  // A file name may contain a newline, which "." would otherwise not match.
  options.set_dot_nl(true);
  for (const auto& pattern : patterns) {
    Compiled compiled;
    if (pattern == "*.md") {
      compiled.markdown = true;
    } else if (auto regex = glob_to_regex(pattern)) {
      auto re = std::make_unique<RE2>(*regex, options);
      if (re->ok()) compiled.regex = std::move(re);
    }
    compiled_.push_back(std::move(compiled));
  }
}

// Defaulted here rather than in the header, because destroying or moving the compiled patterns
// needs the complete Compiled type.
PatternSet::~PatternSet() = default;
PatternSet::PatternSet(PatternSet&&) noexcept = default;
PatternSet& PatternSet::operator=(PatternSet&&) noexcept = default;

bool PatternSet::matches(std::string_view path) const {
  if (match_all_) return true;
  std::string_view name = file_name(path);
  for (const auto& c : compiled_) {
    if (c.markdown) {
      // A file named just ".md" counts too, as it does for the glob "*.md".
      if (name.size() >= 3 && name.substr(name.size() - 3) == ".md") return true;
    } else if (c.regex) {
      if (RE2::FullMatch(name, *c.regex) || RE2::FullMatch(path, *c.regex)) return true;
    }
  }
  return false;
}

// Compiles the patterns on each call; to test many paths against one list, keep a PatternSet.
bool matches_patterns(std::string_view path, const std::vector<std::string>& patterns) {
  return PatternSet(patterns).matches(path);
}

// --- queue ------------------------------------------------------------------------------

void EventQueue::append(std::vector<FileEvent> batch) {
  MutexLock lock(mutex_);
  for (auto& event : batch) events_.push_back(std::move(event));
}

std::vector<FileEvent> EventQueue::drain() {
  MutexLock lock(mutex_);
  // Leaves an empty queue behind, so each event goes to one caller only, in the order the batches
  // were appended.
  return std::exchange(events_, {});
}

// --- observer ---------------------------------------------------------------------------

const codec::Record<FileEvent>& FileEvent::record() {
  static const codec::Record<FileEvent> r{"FileEvent", {
      codec::required("path", &FileEvent::path),
      codec::required("kind", &FileEvent::kind),
  }};
  return r;
}

// `path` is kept as the caller gave it, for listing; the watcher itself works on the absolute
// form.
struct SourceObserver::WatchHandle {
  std::unique_ptr<Watcher> watcher;
  stdfs::path path;
  std::vector<std::string> patterns;
};

// The queue is shared with the handlers, which hold it directly and so need no pointer to the
// observer.
SourceObserver::SourceObserver() : events_(std::make_shared<EventQueue>()) {}
SourceObserver::~SourceObserver() = default;

namespace {

AppError watch_exists(const std::string& id) {
  return AppError::observer("watch '" + id + "' already exists");
}

}  // namespace

Status SourceObserver::watch(const std::string& id, const stdfs::path& path,
                             std::vector<std::string> patterns) {
  {
    // An early look that spares the walk for an id already taken. It does not reserve the id,
    // hence the second check under the writer lock.
    ReaderLock lock(lock_);
    if (watches_.contains(id)) return watch_exists(id);
  }
  CORVANE_ASSIGN_OR_RETURN(std::unique_ptr<WatchHandle> handle, build_watch(path, std::move(patterns)));
  WriterLock lock(lock_);
  // Another caller may have taken the id during the walk; the watch built here then stops
  // after the lock is released (`handle` is destroyed after `lock`).
  if (watches_.contains(id)) return watch_exists(id);
  watches_.emplace(id, std::move(handle));
  return ok_status();
}

Status SourceObserver::replace(const std::string& id, const stdfs::path& path,
                               std::vector<std::string> patterns) {
  // The new watch runs before the old one stops, so no change falls between them, though one made
  // in the overlap may be reported by both. When building fails, the old watch is removed all the
  // same and the error returned.
  Result<std::unique_ptr<WatchHandle>> built = build_watch(path, std::move(patterns));
  std::unique_ptr<WatchHandle> old;
  {
    WriterLock lock(lock_);
    if (auto found = watches_.find(id); found != watches_.end()) {
      old = std::move(found->second);
      watches_.erase(found);
    }
    if (built.ok()) watches_.emplace(id, std::move(*built));
  }
  old.reset();  // stops its thread, outside the lock
  if (!built.ok()) return built.error();
  return ok_status();
}

Result<std::unique_ptr<SourceObserver::WatchHandle>> SourceObserver::build_watch(
    const stdfs::path& path, std::vector<std::string> patterns) const {
  std::error_code ec;
  // An empty path is passed on unchanged, and inotify refuses it. If the absolute form cannot be
  // had, the path is used as given.
  stdfs::path root = path.empty() ? path : stdfs::absolute(path, ec);
  if (ec) root = path;

  // Runs on the watcher's thread. The set sits behind a shared pointer because std::function needs
  // a copyable target and PatternSet can only be moved.
  auto handler = [queue = events_, set = std::make_shared<PatternSet>(patterns)](
                     std::vector<stdfs::path> paths) {
    std::vector<FileEvent> batch;
    for (const auto& p : paths) {
      std::string text = lossy_path_text(p);
      // The kind is "change" whatever happened; a reader has to look at the path to tell a
      // deletion from an edit.
      if (set->matches(text)) batch.push_back({std::move(text), "change"});
    }
    if (!batch.empty()) queue->append(std::move(batch));
  };
  CORVANE_ASSIGN_OR_RETURN(auto watcher, Watcher::start(root, kDebounce, kMaxWait, std::move(handler)));
  return std::make_unique<WatchHandle>(WatchHandle{std::move(watcher), path, std::move(patterns)});
}

Status SourceObserver::unwatch(const std::string& id) {
  std::unique_ptr<WatchHandle> gone;
  {
    WriterLock lock(lock_);
    auto found = watches_.find(id);
    if (found == watches_.end()) return AppError::observer("watch '" + id + "' not found");
    gone = std::move(found->second);
    watches_.erase(found);
  }
  // Stopping joins the watcher's thread, which may be walking a folder just made: outside the
  // lock. It is stopped before unwatch returns, so no change is reported after that.
  gone.reset();
  return ok_status();
}

std::vector<FileEvent> SourceObserver::poll_events() {
  // A reader lock is enough, since it guards the table of watches and the queue has a mutex of its
  // own.
  ReaderLock lock(lock_);
  return events_->drain();
}

std::vector<WatchInfo> SourceObserver::list_watches() const {
  ReaderLock lock(lock_);
  return list_watches_locked();
}

// One lock spans both reads, so no watch can be added or removed between draining the events and
// listing the watches.
SourceObserver::Drained SourceObserver::poll_with_watches() {
  ReaderLock lock(lock_);
  return {events_->drain(), list_watches_locked()};
}

// The caller holds `lock_`. The entries are copies, so the result stays usable after the lock is
// released.
std::vector<WatchInfo> SourceObserver::list_watches_locked() const {
  std::vector<WatchInfo> out;
  out.reserve(watches_.size());
  for (const auto& [id, handle] : watches_) {
    out.push_back({id, lossy_path_text(handle->path), handle->patterns});
  }
  return out;
}

}  // namespace infra

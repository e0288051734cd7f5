#include "infra/watch/inotify_tree.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "infra/codec/paths.h"
#include "infra/codec/unicode.h"
#include "infra/fs/folder.h"
#include "infra/log.h"
#include "infra/watch/debouncer.h"

namespace infra::watch {
// Not "fs": that is infra's own file namespace, which a combined unit may declare before this.
namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint32_t kEventMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB |
                                     IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                     IN_DELETE_SELF | IN_MOVE_SELF;

std::string errno_text(int err) { return std::strerror(err); }

AppError watch_failure(std::string_view path, int err) {
  // ENOSPC from inotify means the per-user watch limit, not a full disk.
  std::string reason = err == ENOSPC
                           ? "the system's limit of file watches is reached"
                           : errno_text(err);
  return AppError::observer("cannot watch " + codec::from_utf8_lossy(path) + ": " + reason);
}

std::string proc_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

std::string without_trailing_slash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

void append_name(std::string& path, std::string_view name) {
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
}

// What the watch on the nearest folder above a vanished root waits for.
constexpr std::uint32_t kAwaitMask = IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// One recursive inotify watch with its debouncing thread. Owning it keeps the watch alive;
// destroying it stops the thread and drops changes not yet delivered.
class Watcher final : public InotifyTree {
 public:
  static Result<std::unique_ptr<Watcher>> start(const stdfs::path& root,
                                                std::chrono::milliseconds debounce,
                                                std::chrono::milliseconds max_wait,
                                                BatchHandler handler,
                                                std::shared_ptr<PendingTotal> shared) {
    std::unique_ptr<Watcher> watcher(
        new Watcher(root, debounce, max_wait, std::move(handler), std::move(shared)));
    auto start_failure = [&](const std::string& reason) {
      return AppError::observer("cannot start a file watcher for " + codec::path_text(root) + ": " +
                                reason);
    };
    watcher->inotify_fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watcher->inotify_fd_ < 0) return start_failure(errno_text(errno));
    watcher->wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (watcher->wake_fd_ < 0) return start_failure(errno_text(errno));
    CORVANE_RETURN_IF_ERROR(watcher->arm_root(/*report=*/false, /*strict=*/true, Clock::now()));
    try {
      watcher->thread_ = std::thread([w = watcher.get()] { w->run(); });
    } catch (const std::system_error& e) {
      return start_failure(e.what());
    }
    return watcher;
  }

  ~Watcher() {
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
  // A watched folder: its name in the folder that holds it, so that memory grows with the
  // folders and not with their depth; a path is spelled out only for an event.
  struct Dir {
    int parent = -1;            // -1 for the root
    std::string name;           // the root's whole path for the root
    std::vector<int> children;  // the watched folders in it
  };

  Watcher(const stdfs::path& root, std::chrono::milliseconds debounce, std::chrono::milliseconds max_wait,
          BatchHandler handler, std::shared_ptr<PendingTotal> shared)
      : handler_(std::move(handler)),
        root_(root.native()),
        climb_(without_trailing_slash(root.lexically_normal().native())),
        pending_(debounce, max_wait, Debouncer::Bound{}, std::move(shared)) {}

  // --- the tree of watched folders ---

  std::string path_of(int wd) const {
    std::vector<const std::string*> names;
    std::size_t size = 0;
    for (auto at = dirs_.find(wd); at != dirs_.end(); at = dirs_.find(at->second.parent)) {
      names.push_back(&at->second.name);
      size += at->second.name.size() + 1;
    }
    std::string path;
    path.reserve(size);
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
      if (path.empty()) {
        path = **name;
      } else {
        append_name(path, **name);
      }
    }
    return path;
  }

  std::string path_of(int wd, std::string_view name) const {
    std::string path = path_of(wd);
    append_name(path, name);
    return path;
  }

  int child_named(int parent, std::string_view name) const {
    auto found = dirs_.find(parent);
    if (found == dirs_.end()) return -1;
    for (int child : found->second.children) {
      if (auto c = dirs_.find(child); c != dirs_.end() && c->second.name == name) return child;
    }
    return -1;
  }

  // Records the new watch `wd` as `name` in `parent`. False when `wd` is watched already (the
  // same folder reached again, through a bind mount say): it is not walked twice.
  bool attach(int wd, int parent, std::string_view name) {
    if (dirs_.contains(wd)) return false;
    // A folder of that name watched before, whose removal has not come through yet.
    if (int stale = child_named(parent, name); stale >= 0) drop_subtree(stale);
    dirs_[wd] = Dir{parent, std::string(name), {}};
    if (auto p = dirs_.find(parent); p != dirs_.end()) p->second.children.push_back(wd);
    return true;
  }

  // Stops watching a folder that left the tree, and everything below it.
  void drop_subtree(int top) {
    if (auto found = dirs_.find(top); found != dirs_.end()) {
      if (auto parent = dirs_.find(found->second.parent); parent != dirs_.end()) {
        std::erase(parent->second.children, top);
      }
    }
    std::vector<int> doomed{top};
    while (!doomed.empty()) {
      const int wd = doomed.back();
      doomed.pop_back();
      auto found = dirs_.find(wd);
      if (found == dirs_.end()) continue;
      doomed.insert(doomed.end(), found->second.children.begin(), found->second.children.end());
      inotify_rm_watch(inotify_fd_, wd);
      dirs_.erase(found);
    }
  }

  // The watched folder `wd`, opened from the root down by its names, never through a link.
  std::optional<fs::OpenFolder> open_watched(int wd, std::error_code& ec) const {
    std::vector<const std::string*> names;
    for (int at = wd; at != root_wd_;) {
      auto found = dirs_.find(at);
      if (found == dirs_.end()) {
        ec = {ENOENT, std::generic_category()};
        return std::nullopt;
      }
      names.push_back(&found->second.name);
      at = found->second.parent;
    }
    std::optional<fs::OpenFolder> folder = fs::OpenFolder::open(root_, ec, /*follow_link=*/true);
    for (auto name = names.rbegin(); folder && name != names.rend(); ++name) {
      folder = folder->open_sub(**name, ec);
    }
    return folder;
  }

  // --- watching ---

  // Watches the root path and everything below it. With `report`, every entry found is
  // recorded as changed. With `strict` (set-up), a failure is returned; otherwise it is
  // logged, and the watch waits for the root when nothing stands there.
  Status arm_root(bool report, bool strict, Clock::time_point now) {
    // The root may be a link to a folder; links below it are not followed.
    int wd = inotify_add_watch(inotify_fd_, root_.c_str(), kEventMask);
    if (wd < 0) return watch_failure(root_, errno);
    root_wd_ = wd;
    dirs_[wd] = Dir{-1, root_, {}};
    if (report) pending_.touch(root_, now);
    std::error_code ec;
    std::optional<fs::OpenFolder> folder = fs::OpenFolder::open(root_, ec, /*follow_link=*/true);
    if (!folder) {
      // A watched file (a linked worktree's ".git" is one) has nothing below it to walk.
      if (ec == std::errc::permission_denied) return ok_status();
      return walk_failure(root_, ec, strict);
    }
    return add_subtree(std::move(*folder), wd, report, strict, now);
  }

  // Watches every folder below the watched folder `top_wd`, open as `top`. With `report`,
  // every entry found is recorded as changed: files made in a new folder before its watch
  // existed would otherwise be missed. With `strict` (set-up), failures other than entries
  // vanishing under the walk are errors. The walk goes down by descriptors and each folder is
  // watched through the descriptor that listed it, so a folder swapped for a link meanwhile is
  // neither entered nor watched; a folder that cannot be watched is not walked either.
  Status add_subtree(fs::OpenFolder top, int top_wd, bool report, bool strict, Clock::time_point now) {
    fs::FolderWalk walk({.follow_link = false, .types = fs::EntryTypes::own});
    std::error_code ec;
    if (!walk.start(std::move(top), ec)) {
      return ec == std::errc::permission_denied ? ok_status() : walk_failure(path_of(top_wd), ec, strict);
    }
    std::vector<int> wds{top_wd};
    // Spelled out only to report entries: the current folder's path.
    std::string path = report ? path_of(top_wd) : std::string();
    std::vector<std::size_t> lengths;
    for (;;) {
      const fs::FolderEntry* entry = walk.next();
      if (entry == nullptr) {
        if (walk.listing().error) {
          CORVANE_RETURN_IF_ERROR(walk_failure(path_of(wds.back()), walk.listing().error, strict));
        }
        if (!walk.leave()) break;
        wds.pop_back();
        if (report) {
          path.resize(lengths.back());
          lengths.pop_back();
        }
        continue;
      }
      if (report) {
        std::string changed = path;
        append_name(changed, entry->name);
        pending_.touch(std::move(changed), now);
      }
      if (entry->type != fs::EntryType::folder) continue;
      if (!walk.enter(entry->name, ec)) {
        if (ec == std::errc::permission_denied) continue;
        CORVANE_RETURN_IF_ERROR(walk_failure(path_of(wds.back(), entry->name), ec, strict));
        continue;
      }
      const int wd = inotify_add_watch(inotify_fd_, proc_path(walk.folder().fd()).c_str(), kEventMask | IN_ONLYDIR);
      const int err = errno;
      if (wd < 0 || !attach(wd, wds.back(), entry->name)) {
        const std::string name = entry->name;
        walk.leave();
        if (wd >= 0 || err == ENOENT || err == EACCES || err == ENOTDIR) continue;
        if (strict) return watch_failure(path_of(wds.back(), name), err);
        lost_watch(path_of(wds.back(), name), err, now);
        continue;
      }
      wds.push_back(wd);
      if (report) {
        lengths.push_back(path.size());
        append_name(path, entry->name);
      }
    }
    return ok_status();
  }

  Status walk_failure(const std::string& dir, const std::error_code& ec, bool strict) {
    // A watched file (a linked worktree's ".git" is one) has nothing below it to walk.
    if (!strict || ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) {
      return ok_status();
    }
    return AppError::observer("cannot watch " + codec::from_utf8_lossy(dir) + ": " + ec.message());
  }

  // A folder of the tree that cannot be watched: its changes will not come, which the poller
  // is told as a loss.
  void lost_watch(const std::string& dir, int err, Clock::time_point now) {
    log::warn("file watcher: " + watch_failure(dir, err).message());
    pending_.lose(now);
  }

  // A folder made (or moved in) below a watched one: watched, with what is in it already.
  void watch_new_folder(int parent, std::string_view name, Clock::time_point now) {
    std::error_code ec;
    std::optional<fs::OpenFolder> folder = open_watched(parent, ec);
    if (folder) folder = folder->open_sub(name, ec);
    if (!folder) {
      // Gone again, or no folder any more (a link swapped in).
      if (ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
        lost_watch(path_of(parent, name), ec.value(), now);
      }
      return;
    }
    const int wd = inotify_add_watch(inotify_fd_, proc_path(folder->fd()).c_str(), kEventMask | IN_ONLYDIR);
    if (wd < 0) {
      if (errno != ENOENT) lost_watch(path_of(parent, name), errno, now);
      return;
    }
    if (!attach(wd, parent, name)) return;
    const Status added = add_subtree(std::move(*folder), wd, /*report=*/true, /*strict=*/false, now);
    if (!added.ok()) log::warn("file watcher: " + added.error().message());
  }

  // --- a root that goes away ---

  // What stood at the root path was removed or moved away: nothing of it is watched any more.
  void root_gone(Clock::time_point now) {
    for (const auto& [wd, dir] : dirs_) inotify_rm_watch(inotify_fd_, wd);
    dirs_.clear();
    root_wd_ = -1;
    await_root(now);
  }

  // Watches the root again as soon as something stands at its path; until then, the nearest
  // folder above it that stands, for the next name on the way down. Checked again after each
  // watch is set, so nothing made meanwhile is missed.
  void await_root(Clock::time_point now) {
    if (await_wd_ >= 0) inotify_rm_watch(inotify_fd_, await_wd_);
    await_wd_ = -1;
    // Each round goes at least one folder further down, unless the tree changes under it.
    for (int round = 0; round < 256; ++round) {
      if (arm_root(/*report=*/true, /*strict=*/false, now).ok()) return;
      std::string below = climb_;
      std::string above;
      int wd = -1;
      while (wd < 0) {
        const std::size_t slash = below.find_last_of('/');
        if (slash == std::string::npos || below.find_first_not_of('/') == std::string::npos) {
          log::warn("file watcher: nothing to wait on for " + codec::from_utf8_lossy(root_) + " to come back");
          return;
        }
        above = slash == 0 ? "/" : below.substr(0, slash);
        wd = inotify_add_watch(inotify_fd_, above.c_str(), kAwaitMask);
        if (wd < 0 && errno != ENOENT && errno != ENOTDIR) {
          log::warn("file watcher: cannot wait for " + codec::from_utf8_lossy(root_) +
                    " to come back: " + watch_failure(above, errno).message());
          return;
        }
        if (wd < 0) below = above;
      }
      await_wd_ = wd;
      awaited_ = below.substr(below.find_last_of('/') + 1);
      // The next name on the way down may have come meanwhile: a folder, or the root itself.
      struct stat st {};
      const bool stands = ::stat(below.c_str(), &st) == 0 && (below == climb_ || S_ISDIR(st.st_mode));
      if (!stands) return;
      inotify_rm_watch(inotify_fd_, await_wd_);
      await_wd_ = -1;
    }
    log::warn("file watcher: " + codec::from_utf8_lossy(root_) + " kept changing while it was looked for");
  }

  void on_await_event(const inotify_event& event, Clock::time_point now) {
    if (event.mask & IN_IGNORED) {
      await_wd_ = -1;
    } else if (!(event.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) && awaited_ != event.name) {
      return;
    }
    await_root(now);
  }

  // --- the thread ---

  void run() {
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
      int timeout_ms = -1;
      if (auto due = pending_.next_due()) {
        auto ms = std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now()).count();
        timeout_ms = ms < 0 ? 0 : static_cast<int>(ms);
      }
      pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      int n = ::poll(fds, 2, timeout_ms);
      if (n < 0 && errno != EINTR) {
        log::warn("file watcher: poll failed: " + errno_text(errno));
        return;
      }
      if (n > 0 && (fds[1].revents & POLLIN)) return;
      if (n > 0 && (fds[0].revents & POLLIN)) read_events(buffer, sizeof buffer);
      Debouncer::Due due = pending_.take_due(Clock::now());
      if (!due.paths.empty() || due.lost) handler_(std::move(due.paths), due.lost);
    }
  }

  void read_events(char* buffer, std::size_t size) {
    for (;;) {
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
        p += sizeof(inotify_event) + event->len;
        handle_event(*event, now);
      }
    }
  }

  void handle_event(const inotify_event& event, Clock::time_point now) {
    if (event.mask & IN_Q_OVERFLOW) {
      log::warn("file watcher: the event queue overflowed; some changes were lost");
      pending_.lose(now);
      return;
    }
    if (await_wd_ >= 0 && event.wd == await_wd_) {
      on_await_event(event, now);
      return;
    }
    if (!dirs_.contains(event.wd)) return;
    if (event.mask & IN_IGNORED) {
      if (event.wd == root_wd_) {
        root_gone(now);
      } else {
        drop_subtree(event.wd);
      }
      return;
    }
    const std::string_view name = event.len > 0 ? std::string_view(event.name) : std::string_view();
    pending_.touch(name.empty() ? path_of(event.wd) : path_of(event.wd, name), now);
    if (event.wd == root_wd_ && (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF))) {
      root_gone(now);
      return;
    }
    if (!(event.mask & IN_ISDIR) || name.empty()) return;
    if (event.mask & IN_MOVED_FROM) {
      if (int moved = child_named(event.wd, name); moved >= 0) drop_subtree(moved);
    } else if (event.mask & (IN_CREATE | IN_MOVED_TO)) {
      watch_new_folder(event.wd, name, now);
    }
  }

  const BatchHandler handler_;
  const std::string root_;
  const std::string climb_;  // the root's path in its plain form, climbed while it is gone
  int inotify_fd_ = -1;
  int wake_fd_ = -1;
  // Owned by the set-up in start() and then by the thread alone.
  std::unordered_map<int, Dir> dirs_;
  int root_wd_ = -1;
  int await_wd_ = -1;    // while the root is gone: the folder above it that is watched
  std::string awaited_;  // the name that watch waits for
  Debouncer pending_;
  std::thread thread_;
};

}  // namespace

Result<std::unique_ptr<InotifyTree>> InotifyTree::start(const std::filesystem::path& root,
                                                        std::chrono::milliseconds debounce,
                                                        std::chrono::milliseconds max_wait,
                                                        BatchHandler handler,
                                                        std::shared_ptr<PendingTotal> shared) {
  CORVANE_ASSIGN_OR_RETURN(std::unique_ptr<Watcher> watcher,
                           Watcher::start(root, debounce, max_wait, std::move(handler), std::move(shared)));
  return std::unique_ptr<InotifyTree>(std::move(watcher));
}

}  // namespace infra::watch

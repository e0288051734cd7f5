#pragma once
// SourceObserver: recursive folder watches on behalf of the host. Every watch debounces its
// changes on a thread of its own (infra/watch/debouncer.h) and appends the matching paths to one
// shared queue, which poll_events drains for all watches at once. What waits is bounded: the
// paths waiting out their quiet time, in all watches together, as one watch's are
// (infra/watch/debouncer.h), and the queue; past either bound a watch's changes are not kept one by
// one, and the next poll is told of the loss by one event for the watched path itself.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "infra/codec/record_fwd.h"
#include "infra/mutex.h"
#include "infra/result.h"
#include "infra/shared_mutex.h"
#include "infra/watch/debouncer.h"

namespace infra::watch {

class PendingTotal;  // infra/watch/debouncer.h

// One queued change. `kind` is always "change": created, modified, removed and moved are
// not told apart. The event does not name the watch it came from.
struct FileEvent {
  std::string path;
  std::string kind;
  // A report that changes below `path`, the watched path, were lost (not written: to a poller
  // that knows no more it is a change of the watched folder, which it looks at again).
  bool lost = false;

  bool operator==(const FileEvent&) const = default;
  // Written as {"kind", "path"} through the shared codec.
  static const codec::Record<FileEvent>& record();
};

// Summary of one active watch; used inside the sidecar only.
struct WatchInfo {
  std::string id;
  std::string path;
  std::vector<std::string> patterns;
};

// The queue shared by the observer and the change handlers of all its watches. It holds at
// most kMaxEvents events and kMaxBytes of their paths; an event past either is dropped, and
// its watch's loss is reported instead: one event per watched path while nobody polls.
class EventQueue {
 public:
  static constexpr std::size_t kMaxEvents = 10'000;
  static constexpr std::size_t kMaxBytes = 8u << 20;

  // Appends a whole batch under one lock, so the events of a batch stay together (as many as
  // the bound holds). `lost`, or a batch cut short, queues the loss report of `watched`.
  void append(std::vector<FileEvent> batch, const std::string& watched, bool lost = false)
      EXCLUDES(mutex_);
  // Moves every queued event out, oldest first, then the loss reports, leaving the queue empty.
  std::vector<FileEvent> drain() EXCLUDES(mutex_);
  // Waits until at least `count` events (loss reports included) are queued, or `timeout`
  // passes; true when they are. Takes nothing out.
  bool wait_for(std::size_t count, std::chrono::milliseconds timeout) EXCLUDES(mutex_);

 private:
  Mutex mutex_;
  CondVar appended_;
  std::vector<FileEvent> events_ GUARDED_BY(mutex_);
  std::size_t bytes_ GUARDED_BY(mutex_) = 0;
  // One per watched path at most, in the order the losses came.
  std::vector<FileEvent> lost_ GUARDED_BY(mutex_);
};

class SourceObserver {
 public:
  // Time a path must stay quiet before it is reported.
  static constexpr std::chrono::milliseconds kDebounce{500};
  // A path that keeps changing is reported at least this often while it does.
  static constexpr std::chrono::milliseconds kMaxWait{2000};

  SourceObserver();
  ~SourceObserver();
  SourceObserver(const SourceObserver&) = delete;
  SourceObserver& operator=(const SourceObserver&) = delete;

  // Locking: the map of watches sits behind an internal read-write lock, which covers the map
  // alone. watch and replace build a watcher (a walk of the whole tree) before they take it
  // exclusively to publish it; replace and unwatch stop the watcher they removed after
  // releasing it. poll_events and list_watches take it shared. Change handlers never touch the
  // map; they meet pollers only at the queue's own mutex.

  // Watches `path` and everything below it, also folders created later, however deep (the
  // watch keeps one name per folder, not its path). When what stands at `path` is removed or
  // moved away, the watch waits for something to stand there again and goes on with it, its
  // content reported as changed. Fails with Observer
  // "watch '{id}' already exists", or with the watcher's text when the path cannot be watched
  // (missing path, the system's watch limit reached); on failure nothing is registered.
  Status watch(const std::string& id, const std::filesystem::path& path,
               std::vector<std::string> patterns);

  // Builds the new watch, then removes the watch `id` when there is one and registers the new
  // one under one exclusive hold of the lock, so no other caller sees the id half replaced.
  // On failure the old watch is gone and nothing is registered.
  Status replace(const std::string& id, const std::filesystem::path& path,
                 std::vector<std::string> patterns);

  // Stops the watch; events it already queued stay for the next poll.
  // Fails with Observer "watch '{id}' not found".
  Status unwatch(const std::string& id);

  // Every queued event of every watch, oldest first, then the loss reports; the queue is left
  // empty.
  std::vector<FileEvent> poll_events();

  // Waits until at least `count` events are queued for the next poll, or `timeout` passes;
  // true when they are. Takes nothing out of the queue, and holds no lock of the watches.
  bool wait_for_events(std::size_t count, std::chrono::milliseconds timeout);

  // One entry per active watch, in no particular order.
  std::vector<WatchInfo> list_watches() const;

  // poll_events and list_watches under one shared hold of the lock.
  struct Drained {
    std::vector<FileEvent> events;
    std::vector<WatchInfo> watches;
  };
  Drained poll_with_watches();

 private:
  struct WatchHandle;

  // A started watcher over `path` with its summary; takes no lock.
  Result<std::unique_ptr<WatchHandle>> build_watch(const std::filesystem::path& path,
                                                   std::vector<std::string> patterns) const;
  std::vector<WatchInfo> list_watches_locked() const REQUIRES_SHARED(lock_);

  mutable SharedMutex lock_;
  std::map<std::string, std::unique_ptr<WatchHandle>, std::less<>> watches_ GUARDED_BY(lock_);
  std::shared_ptr<EventQueue> events_;
  // What every watch's debouncer holds, in all.
  std::shared_ptr<PendingTotal> pending_;
};

}  // namespace infra::watch

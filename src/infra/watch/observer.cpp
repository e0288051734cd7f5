/*
 * Runs one watcher per id and gathers the changes of all of them in one shared queue. A watcher's
 * handler turns raw paths into text, keeps those its patterns match and appends them as one batch;
 * a poll then takes everything out at once. Handlers reach the queue through a shared pointer and
 * stay off the map of watches, which has its own lock. Watchers are built and stopped outside that
 * lock, so a long tree walk does not hold up callers that poll or list.
 */
#include "infra/watch/observer.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "infra/codec/paths.h"
#include "infra/codec/record.h"
#include "infra/codec/unicode.h"
#include "infra/watch/debouncer.h"
#include "infra/watch/glob_patterns.h"
#include "infra/watch/inotify_tree.h"

namespace infra::watch {
// Not "fs": that is infra's own file namespace, which a combined unit may declare before this.
namespace stdfs = std::filesystem;

// --- queue ------------------------------------------------------------------------------

void EventQueue::append(std::vector<FileEvent> batch, const std::string& watched, bool lost) {
  MutexLock lock(mutex_);
  for (auto& event : batch) {
    // Checked before the event is added, so neither bound is ever passed: with 8,388,600 bytes
    // held, a path of 8 bytes still fits and one of 9 does not. The first event refused ends the
    // batch, even if a shorter one behind it would fit.
    if (events_.size() >= kMaxEvents || bytes_ + event.path.size() > kMaxBytes) {
      lost = true;
      break;
    }
    bytes_ += event.path.size();
    events_.push_back(std::move(event));
  }
  // Loss reports count against neither bound, so one can be queued even when the events are full.
  // A second loss of the same watched path adds nothing until the next drain.
  if (lost && std::none_of(lost_.begin(), lost_.end(), [&](const FileEvent& e) { return e.path == watched; })) {
    lost_.push_back({watched, "change", true});
  }
  appended_.notify_all();
}

std::vector<FileEvent> EventQueue::drain() {
  MutexLock lock(mutex_);
  std::vector<FileEvent> out = std::exchange(events_, {});
  // Reset together with the events it counts; otherwise later batches would be refused although
  // the queue is empty.
  bytes_ = 0;
  for (auto& event : lost_) out.push_back(std::move(event));
  lost_.clear();
  return out;
}

bool EventQueue::wait_for(std::size_t count, std::chrono::milliseconds timeout) {
  UniqueLock lock(mutex_);
  // Loss reports count like events: two events and one report satisfy a count of 3. A count above
  // kMaxEvents plus the reports queued can only time out.
  return appended_.wait_for(lock, timeout, [&]() REQUIRES(mutex_) { return events_.size() + lost_.size() >= count; });
}

// --- observer ---------------------------------------------------------------------------

const codec::Record<FileEvent>& FileEvent::record() {
  static const codec::Record<FileEvent> r{"FileEvent", {
      codec::required("path", &FileEvent::path),
      codec::required("kind", &FileEvent::kind),
  }};
  return r;
}

// Keeps the path as the caller gave it and the pattern texts, both for listing; matching uses the
// handler's own PatternSet.
struct SourceObserver::WatchHandle {
  std::unique_ptr<InotifyTree> watcher;
  stdfs::path path;
  std::vector<std::string> patterns;
};

SourceObserver::SourceObserver()
    : events_(std::make_shared<EventQueue>()), pending_(std::make_shared<PendingTotal>()) {}
// Defaulted here and not in the header, because destroying the map needs the complete WatchHandle.
SourceObserver::~SourceObserver() = default;

namespace {

AppError watch_exists(const std::string& id) {
  return AppError::observer("watch '" + id + "' already exists");
}

}  // namespace

Status SourceObserver::watch(const std::string& id, const stdfs::path& path,
                             std::vector<std::string> patterns) {
  {
    // Turns away a taken id before the costly walk. The shared lock ends with this block, so the
    // id has to be checked again before publishing.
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
  // The new watcher starts while the old one still runs, so a change made before the old one stops
  // may be queued by both. A failed build is only returned at the end, after the old watch has
  // been removed.
  Result<std::unique_ptr<WatchHandle>> built = build_watch(path, std::move(patterns));
  std::unique_ptr<WatchHandle> old;
  {
    WriterLock lock(lock_);
    if (auto found = watches_.find(id); found != watches_.end()) {
      // Moved out before the erase, so that erasing the entry does not stop the watcher under the
      // lock.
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
  // With /work as the current folder, "src" is watched as /work/src, and loss reports carry that
  // path, while list_watches still shows "src". An empty path is passed on unchanged.
  stdfs::path root = path.empty() ? path : stdfs::absolute(path, ec);
  if (ec) root = path;

  // A loss is reported whatever the patterns: the changes lost may have matched them.
  auto handler = [queue = events_, set = std::make_shared<PatternSet>(patterns),
                  watched = codec::path_text(root)](std::vector<std::string> paths, bool lost) {
    std::vector<FileEvent> batch;
    for (const auto& p : paths) {
      std::string text = codec::from_utf8_lossy(p);
      // The match comes before the move, which empties the text. Patterns see the same converted
      // text that a poller reads.
      if (set->matches(text)) batch.push_back({std::move(text), "change"});
    }
    // A batch with no match and no loss is not appended, so it wakes no waiter.
    if (!batch.empty() || lost) queue->append(std::move(batch), watched, lost);
  };
  CORVANE_ASSIGN_OR_RETURN(auto watcher, InotifyTree::start(root, kDebounce, kMaxWait, std::move(handler), pending_));
  return std::make_unique<WatchHandle>(WatchHandle{std::move(watcher), path, std::move(patterns)});
}

Status SourceObserver::unwatch(const std::string& id) {
  std::unique_ptr<WatchHandle> gone;
  {
    WriterLock lock(lock_);
    auto found = watches_.find(id);
    if (found == watches_.end()) return AppError::observer("watch '" + id + "' not found");
    // The entry leaves the map under the lock, so of two callers removing the same id one gets it
    // and the other is told it was not found.
    gone = std::move(found->second);
    watches_.erase(found);
  }
  // Stopping joins the watcher's thread, which may be walking a folder just made: outside the
  // lock. It is stopped before unwatch returns, so no change is reported after that.
  gone.reset();
  return ok_status();
}

std::vector<FileEvent> SourceObserver::poll_events() {
  ReaderLock lock(lock_);
  return events_->drain();
}

bool SourceObserver::wait_for_events(std::size_t count, std::chrono::milliseconds timeout) {
  // Waiting under the lock of the watches would keep watch, replace and unwatch out for up to the
  // whole timeout.
  return events_->wait_for(count, timeout);
}

std::vector<WatchInfo> SourceObserver::list_watches() const {
  ReaderLock lock(lock_);
  return list_watches_locked();
}

SourceObserver::Drained SourceObserver::poll_with_watches() {
  ReaderLock lock(lock_);
  // Braces evaluate left to right, so the queue is drained before the watches are listed. The
  // listing uses the locked variant because taking the shared lock twice on one thread can
  // deadlock with a waiting writer.
  return {events_->drain(), list_watches_locked()};
}

std::vector<WatchInfo> SourceObserver::list_watches_locked() const {
  std::vector<WatchInfo> out;
  out.reserve(watches_.size());
  for (const auto& [id, handle] : watches_) {
    out.push_back({id, codec::path_text(handle->path), handle->patterns});
  }
  return out;
}

}  // namespace infra::watch

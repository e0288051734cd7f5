#include "feature/workflow/runs/live_runs.h"

#include <fcntl.h>
#include <sys/file.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <utility>
#include <vector>

#include "feature/workflow/runs/run_folder.h"
#include "infra/fs/file_io.h"
#include "infra/log.h"

namespace feature::workflow::runs {

namespace fs = std::filesystem;

// How often a hold asks again for a run folder's lock that another process holds.
constexpr std::chrono::milliseconds kLockRetry{10};

struct LiveRun::Entry {
  explicit Entry(bool is_brief) : brief(is_brief) {}
  std::stop_source stop;
  std::atomic<bool> deleted{false};
  // A hold (a completion recorded, a delete) rather than an execution.
  const bool brief;
  // An execution past its last step (mark_ending): it ends soon, as a hold does.
  std::atomic<bool> ending{false};
};

infra::AppError already_executing(std::string_view run_id) {
  return infra::AppError::invalid_params("run " + std::string(run_id) + " is already executing");
}

LiveRun::LiveRun(LiveRun&& other) noexcept
    : table_(std::exchange(other.table_, nullptr)),
      run_id_(std::move(other.run_id_)),
      entry_(std::move(other.entry_)),
      lock_(std::move(other.lock_)) {}

LiveRun& LiveRun::operator=(LiveRun&& other) noexcept {
  if (this != &other) {
    release();
    table_ = std::exchange(other.table_, nullptr);
    run_id_ = std::move(other.run_id_);
    entry_ = std::move(other.entry_);
    lock_ = std::move(other.lock_);
  }
  return *this;
}

LiveRun::~LiveRun() { release(); }

void LiveRun::release() {
  // The folder lock goes first: a delete waiting for the claim to end may remove the folder.
  lock_.reset();
  if (table_ != nullptr && entry_) table_->release(run_id_, entry_.get());
  table_ = nullptr;
  entry_.reset();
}

std::stop_source LiveRun::stop_source() const {
  return entry_ ? entry_->stop : std::stop_source(std::nostopstate);
}

bool LiveRun::deleted() const { return entry_ && entry_->deleted.load(); }

void LiveRun::mark_ending() {
  if (entry_) entry_->ending.store(true);
}

bool CancelWatch::fired() const {
  return table_ != nullptr && table_->cancel_pending_.load() &&
         table_->cancel_generation_.load() != noted_;
}

infra::Result<LiveRun> LiveRuns::claim(const std::string& run_id,
                                       const std::optional<fs::path>& runs_dir,
                                       const CancelWatch& stream) {
  return take(run_id, runs_dir, /*brief=*/false, kHoldWait, std::chrono::milliseconds(0), stream);
}

infra::Result<LiveRun> LiveRuns::hold(const std::string& run_id,
                                      const std::optional<fs::path>& runs_dir,
                                      std::chrono::milliseconds wait,
                                      std::chrono::milliseconds elsewhere) {
  return take(run_id, runs_dir, /*brief=*/true, wait, elsewhere, CancelWatch());
}

infra::Result<LiveRun> LiveRuns::take(const std::string& run_id,
                                      const std::optional<fs::path>& runs_dir, bool brief,
                                      std::chrono::milliseconds wait, std::chrono::milliseconds elsewhere,
                                      const CancelWatch& stream) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  LiveRun live;
  {
    infra::UniqueLock lock(mutex_);
    for (;;) {
      auto found = runs_.find(run_id);
      if (found == runs_.end()) break;
      // An execution is not waited for until it is ending; a hold ends soon.
      if (!found->second->brief && !found->second->ending.load()) return already_executing(run_id);
      if (released_.wait_until(lock, deadline) == std::cv_status::timeout &&
          runs_.contains(run_id)) {
        return already_executing(run_id);
      }
    }
    live.table_ = this;
    live.run_id_ = run_id;
    live.entry_ = std::make_shared<LiveRun::Entry>(brief);
    runs_.emplace(run_id, live.entry_);
  }
  // Asked once the entry stands: a cancel that gathered the claimed runs before it has already
  // left its mark for this watch to see.
  if (stream.fired()) live.entry_->stop.request_stop();
  // From here a refusal drops `live`, which ends its entry again.
  if (!runs_dir || !check_run_id(run_id).ok()) return live;
  std::error_code error;
  live.lock_ = infra::fs::open_file(run_dir(*runs_dir, run_id), O_RDONLY | O_DIRECTORY, error);
  const auto locked_by = std::chrono::steady_clock::now() + elsewhere;
  while (live.lock_.valid() && ::flock(live.lock_.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) {
      // Another process executes the run, or holds it for a moment: only a hold waits.
      if (std::chrono::steady_clock::now() >= locked_by) return already_executing(run_id);
      std::this_thread::sleep_for(kLockRetry);
      continue;
    }
    // A file system without locks: the run goes on with the table's entry alone.
    infra::log::warn("run folder not locked", {{"runId", run_id}, {"error", os_error_text(errno)}});
    live.lock_.reset();
  }
  return live;
}

bool LiveRuns::executing(std::string_view run_id) const {
  infra::MutexLock guard(mutex_);
  auto found = runs_.find(run_id);
  return found != runs_.end() && !found->second->brief;
}

void LiveRuns::cancel_all() {
  cancel_generation_.fetch_add(1);
  cancel_pending_.store(true);
  std::vector<std::shared_ptr<LiveRun::Entry>> claimed;
  {
    infra::MutexLock guard(mutex_);
    for (const auto& [id, entry] : runs_) claimed.push_back(entry);
  }
  // Outside the lock: a stop runs the callbacks of the run's waits (a child killed, a request
  // woken).
  for (const auto& entry : claimed) entry->stop.request_stop();
}

CancelWatch LiveRuns::begin_workflow_stream() {
  cancel_pending_.store(false);
  return watch_cancel();
}

CancelWatch LiveRuns::watch_cancel() const {
  return CancelWatch(this, cancel_generation_.load());
}

bool LiveRuns::stop_deleted(std::string_view run_id) {
  std::shared_ptr<LiveRun::Entry> entry;
  {
    infra::MutexLock guard(mutex_);
    auto found = runs_.find(run_id);
    if (found == runs_.end() || found->second->brief) return false;
    entry = found->second;
  }
  // Outside the lock, as a cancel's stop.
  entry->deleted.store(true);
  entry->stop.request_stop();
  return true;
}

void LiveRuns::release(const std::string& run_id, const LiveRun::Entry* entry) {
  {
    infra::MutexLock guard(mutex_);
    auto found = runs_.find(run_id);
    if (found != runs_.end() && found->second.get() == entry) runs_.erase(found);
  }
  released_.notify_all();
}

}  // namespace feature::workflow::runs

#pragma once
// LiveRuns: the runs executing in this process, keyed by run id; the process context owns one
// table (AppContext::live_runs), which the engine, workflow.cancel, workflow.run.delete and the
// completions of delegated steps share. A run's task claims its run before it announces it and
// holds the claim until the task ends; with a runs folder the claim also holds an exclusive
// advisory lock (flock) on the run folder, so a second process on the same runs folder is kept
// out as well. The kernel drops the lock of a process that dies, so a killed sidecar's runs
// can be resumed at once after a restart.
//
// Besides the executions, a run is held briefly while an outside executor's completion of its
// delegated step is recorded and while it is deleted, under the same table entry and folder
// lock: the run's lock orders those against its executions, in this process and across
// processes, so that nothing is written into a run that executes or was deleted meanwhile.
//
// workflow.cancel goes through the table alone: it stops every claimed run, and it is left
// pending for the streams under way, whose runs are not claimed yet (a run is stopped as it is
// claimed when its stream saw a cancel since it began) and the generate streams, which watch for
// it. A workflow stream that begins lets a pending cancel go, so a run that has not seen it
// yet goes on. workflow.run.delete marks one run deleted and stops it, without waiting for its
// end: the run writes nothing once it sees the mark. Thread-safe: the
// table is behind one mutex, held neither across a wait nor across a folder's lock. The cancel
// is kept in atomics apart from it, each read and write one sequentially consistent step.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "infra/errors.h"
#include "infra/fs/unique_fd.h"
#include "infra/mutex.h"
#include "infra/result.h"

namespace feature::workflow::runs {

// InvalidParams "run {id} is already executing".
infra::AppError already_executing(std::string_view run_id);

// How long a claim waits for a brief hold of its run to end, and a hold for another process's
// lock on the run folder.
inline constexpr std::chrono::seconds kHoldWait{2};

class LiveRuns;

// One claimed or held run. Move-only; dropping it ends the claim and lets go of the folder lock.
class LiveRun {
 public:
  LiveRun() = default;
  LiveRun(LiveRun&& other) noexcept;
  LiveRun& operator=(LiveRun&& other) noexcept;
  LiveRun(const LiveRun&) = delete;
  LiveRun& operator=(const LiveRun&) = delete;
  ~LiveRun();

  // The run's stop source: a cancel or a delete requests its stop; the run's work watches it.
  std::stop_source stop_source() const;
  // A delete marked the run: nothing of it may be stored or written any more.
  bool deleted() const;
  // The execution has run its last step and only settles what it stores and ends: from here a
  // claim or hold of the run waits for its end, as for a hold, instead of being refused, so a
  // resume sent as soon as the run reads paused is not turned away.
  void mark_ending();
  // The claim or hold holds its run folder's lock: no other process executes the run.
  bool folder_locked() const { return lock_.valid(); }

 private:
  friend class LiveRuns;
  struct Entry;
  void release();

  LiveRuns* table_ = nullptr;
  std::string run_id_;
  std::shared_ptr<Entry> entry_;
  infra::fs::UniqueFd lock_;
};

// How one stream sees workflow.cancel: taken as the stream begins, it fires while a cancel made
// after that is pending. A default watch never fires; the table must outlive its watches.
class CancelWatch {
 public:
  CancelWatch() = default;
  bool fired() const;

 private:
  friend class LiveRuns;
  CancelWatch(const LiveRuns* table, std::uint64_t noted) : table_(table), noted_(noted) {}
  const LiveRuns* table_ = nullptr;
  std::uint64_t noted_ = 0;
};

class LiveRuns {
 public:
  LiveRuns() = default;
  LiveRuns(const LiveRuns&) = delete;
  LiveRuns& operator=(const LiveRuns&) = delete;

  // Claims the run for an execution. A brief hold of it in this process, or an execution marked
  // ending, is waited for first (at most kHoldWait); already_executing when this process
  // executes it (or still holds it) or another process holds its run folder's lock. Given a
  // runs folder whose run folder exists, that folder's lock is taken; a folder that is not there
  // (or an id the id rule refuses, which the run's own checks then report) is claimed in the
  // table only. A claim whose stream's watch has fired is stopped at once.
  infra::Result<LiveRun> claim(const std::string& run_id,
                               const std::optional<std::filesystem::path>& runs_dir,
                               const CancelWatch& stream = {});

  // Holds the run briefly (a completion recorded, a delete, a reconcile), as claim() does,
  // except that another hold of it (or an ending execution) is waited for, at most `wait`, and
  // so is another process's lock on its run folder, at most `elsewhere`; already_executing when
  // the run executes in this process, or either is still held after its wait.
  infra::Result<LiveRun> hold(const std::string& run_id,
                              const std::optional<std::filesystem::path>& runs_dir,
                              std::chrono::milliseconds wait = kHoldWait,
                              std::chrono::milliseconds elsewhere = kHoldWait);

  // An execution of the run is claimed in this process now (a brief hold is none).
  bool executing(std::string_view run_id) const EXCLUDES(mutex_);

  // workflow.cancel: leaves a cancel pending for the streams under way and requests the stop
  // of every run claimed now.
  void cancel_all();
  // A workflow stream's first step, before anything is read: a pending cancel lets go, and the
  // stream watches for the next one.
  CancelWatch begin_workflow_stream();
  // A watch from now on, as a generate stream takes one.
  CancelWatch watch_cancel() const;
  // A cancel was made and no workflow stream began since.
  bool cancel_pending() const { return cancel_pending_.load(); }

  // workflow.run.delete: when an execution of the run is claimed here, marks it deleted and
  // requests its stop, and answers true at once; a brief hold is left alone (false).
  bool stop_deleted(std::string_view run_id) EXCLUDES(mutex_);

 private:
  friend class CancelWatch;
  friend class LiveRun;
  infra::Result<LiveRun> take(const std::string& run_id,
                              const std::optional<std::filesystem::path>& runs_dir, bool brief,
                              std::chrono::milliseconds wait, std::chrono::milliseconds elsewhere,
                              const CancelWatch& stream) EXCLUDES(mutex_);
  void release(const std::string& run_id, const LiveRun::Entry* entry) EXCLUDES(mutex_);

  // Counts the cancels made; a watch notes it when taken.
  std::atomic<std::uint64_t> cancel_generation_{0};
  std::atomic<bool> cancel_pending_{false};
  mutable infra::Mutex mutex_;
  infra::CondVar released_;
  std::map<std::string, std::shared_ptr<LiveRun::Entry>, std::less<>> runs_ GUARDED_BY(mutex_);
};

}  // namespace feature::workflow::runs

#pragma once
// LiveRuns: the runs executing in this process, keyed by run id; one table per process, as the
// run-folder locks are (LiveRuns::process()), so that no two contexts of one process run the
// same run either. A run's task claims its run
// before it announces it and holds the claim until the task ends; with a runs folder the claim
// also holds an exclusive advisory lock (flock) on the run folder, so a second process on the
// same runs folder is kept out as well. The kernel drops the lock of a process that dies, so
// a killed sidecar's runs can be resumed at once after a restart.
//
// Only the engine's starts and resumes claim runs; workflow.cancel stops every claimed run and
// workflow.run.delete stops one and waits for its end. Thread-safe: one mutex guards the table;
// it is held across the folder's open and its non-blocking flock only.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "infra/errors.h"
#include "infra/fs/unique_fd.h"
#include "infra/result.h"

namespace feature::workflow {

// InvalidParams "run {id} is already executing".
infra::AppError already_executing(std::string_view run_id);

class LiveRuns;

// One claimed run. Move-only; dropping it ends the claim and lets go of the folder lock.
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

 private:
  friend class LiveRuns;
  struct Entry;
  void release();

  LiveRuns* table_ = nullptr;
  std::string run_id_;
  std::shared_ptr<Entry> entry_;
  infra::fs::UniqueFd lock_;
};

class LiveRuns {
 public:
  LiveRuns() = default;
  LiveRuns(const LiveRuns&) = delete;
  LiveRuns& operator=(const LiveRuns&) = delete;

  // The process's table, which the engine, workflow.cancel and workflow.run.delete share.
  static LiveRuns& process();

  // Claims the run; already_executing when this process holds it or another process holds
  // its run folder's lock. Given a runs folder whose run folder exists, that folder's lock is
  // taken; a folder that is not there (or an id the id rule refuses, which the run's own
  // checks then report) is claimed in the table only.
  infra::Result<LiveRun> claim(const std::string& run_id,
                               const std::optional<std::filesystem::path>& runs_dir);

  // workflow.cancel: requests the stop of every run claimed now.
  void stop_all();

  // workflow.run.delete: marks the run deleted, requests its stop and waits for its claim to
  // end, at most `wait`. False when the run was not claimed.
  bool stop_deleted(std::string_view run_id, std::chrono::milliseconds wait);

 private:
  friend class LiveRun;
  void release(const std::string& run_id, const LiveRun::Entry* entry);

  std::mutex mutex_;
  std::condition_variable released_;
  // Guarded by mutex_.
  std::map<std::string, std::shared_ptr<LiveRun::Entry>, std::less<>> runs_;
};

}  // namespace feature::workflow

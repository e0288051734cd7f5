#pragma once
// RowCatchUp: the runs of this process whose row lags behind their checkpoint (or stays
// "running" after their run stopped) because the database refused the write, tried again in the
// background until it takes them (reconcile.h says what an attempt does). Owned by the process
// context; its thread starts with the first run handed to it and is stopped and joined when it
// is destroyed. Thread-safe.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "infra/mutex.h"

namespace feature::workflow::runs {

class RowCatchUp {
 public:
  // How often a waiting row is tried again.
  static constexpr std::chrono::milliseconds kRetry{200};

  RowCatchUp() = default;
  ~RowCatchUp();
  RowCatchUp(const RowCatchUp&) = delete;
  RowCatchUp& operator=(const RowCatchUp&) = delete;

  // `attempt` answers true once the row is where it belongs (or nothing is left to do); it is
  // called on the thread of this table, never while its lock is held. A second one for the
  // same run replaces the first.
  void add(const std::string& run_id, std::function<bool()> attempt) EXCLUDES(mutex_);
  // Runs waiting now.
  std::size_t waiting() const EXCLUDES(mutex_);

 private:
  void run() EXCLUDES(mutex_);

  struct Waiting {
    std::function<bool()> attempt;
    std::uint64_t generation = 0;
  };

  mutable infra::Mutex mutex_;
  infra::CondVar changed_;
  std::map<std::string, Waiting> waiting_ GUARDED_BY(mutex_);
  std::uint64_t generation_ GUARDED_BY(mutex_) = 0;
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::thread thread_ GUARDED_BY(mutex_);
};

}  // namespace feature::workflow::runs

#include "feature/workflow/runs/row_catch_up.h"

#include <utility>

namespace feature::workflow::runs {

RowCatchUp::~RowCatchUp() {
  std::thread thread;
  {
    infra::MutexLock guard(mutex_);
    stopping_ = true;
    thread = std::move(thread_);
  }
  changed_.notify_all();
  if (thread.joinable()) thread.join();
}

void RowCatchUp::add(const std::string& run_id, std::function<bool()> attempt) {
  infra::MutexLock guard(mutex_);
  if (stopping_) return;
  waiting_[run_id] = Waiting{std::move(attempt), ++generation_};
  if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
}

std::size_t RowCatchUp::waiting() const {
  infra::MutexLock guard(mutex_);
  return waiting_.size();
}

void RowCatchUp::run() {
  for (;;) {
    std::map<std::string, Waiting> due;
    {
      infra::UniqueLock lock(mutex_);
      if (changed_.wait_for(lock, kRetry, [&]() REQUIRES(mutex_) { return stopping_; })) return;
      due = waiting_;
    }
    // Outside the lock: an attempt writes to the database, which may make it wait.
    for (auto& [run_id, entry] : due) {
      if (!entry.attempt()) continue;
      infra::MutexLock guard(mutex_);
      // Done, unless a newer attempt for the run came meanwhile.
      auto found = waiting_.find(run_id);
      if (found != waiting_.end() && found->second.generation == entry.generation) waiting_.erase(found);
    }
  }
}

}  // namespace feature::workflow::runs

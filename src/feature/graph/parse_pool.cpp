/*
 * Runs batches of indexed jobs on a fixed set of threads fed from one queue. run_all queues
 * runners that share a counter, then blocks until the last of them has reported; the threads take
 * entries until the destructor sets the stop flag. The pool's lock guards the queue and each
 * batch's lock its outcome, and neither is held while a job runs.
 */
#include "feature/graph/parse_pool.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <string>

namespace feature::graph {

ParsePool::ParsePool(std::size_t threads) {
  // Asking for 0 still makes one thread: with size() at 0, run_all would queue no runner and
  // return with no job done.
  threads_.reserve(std::max<std::size_t>(threads, 1));
  for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i) threads_.emplace_back([this] { work(); });
}

ParsePool::~ParsePool() {
  {
    infra::MutexLock lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

void ParsePool::work() {
  while (true) {
    std::function<void()> task;
    {
      infra::UniqueLock lock(mutex_);
      wake_.wait(lock, [&]() REQUIRES(mutex_) { return stopping_ || !queue_.empty(); });
      // Tests the queue, not the flag, so entries still queued at shutdown are run before the
      // thread leaves.
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
}

infra::Status ParsePool::run_all(std::size_t count, const std::function<void(std::size_t)>& job) {
  if (count == 0) return infra::ok_status();
  // One batch: each of its runners takes the next index until none is left, so a batch
  // occupies at most one queue entry per thread however many items it has.
  struct Batch {
    explicit Batch(std::size_t runners) : runners_left(runners) {}
    std::atomic<std::size_t> next{0};
    infra::Mutex mutex;
    infra::CondVar done;
    std::size_t runners_left GUARDED_BY(mutex);
    std::optional<std::string> error GUARDED_BY(mutex);
  };
  const std::size_t runners = std::min(count, size());
  // Shared with the runners, because the last one still has to release the batch's lock when
  // run_all may already be returning.
  auto batch = std::make_shared<Batch>(runners);
  // `job` is held by reference, which works only because run_all waits for every runner.
  auto runner = [batch, count, &job] {
    std::optional<std::string> error;
    // With 10 items and 4 runners, 0 to 9 are each handed out once; each runner stops at its first
    // number from 10 up.
    for (std::size_t i; (i = batch->next.fetch_add(1)) < count;) {
      try {
        job(i);
      } catch (const std::exception& e) {
        if (!error) error = e.what();
      } catch (...) {
        if (!error) error = "unknown error";
      }
    }
    infra::MutexLock lock(batch->mutex);
    if (error && !batch->error) batch->error = std::move(error);
    if (--batch->runners_left == 0) batch->done.notify_all();
  };
  {
    infra::MutexLock lock(mutex_);
    for (std::size_t i = 0; i < runners; ++i) queue_.emplace_back(runner);
  }
  wake_.notify_all();
  infra::UniqueLock lock(batch->mutex);
  batch->done.wait(lock, [&]() REQUIRES(batch->mutex) { return batch->runners_left == 0; });
  if (batch->error) return infra::AppError::internal(std::move(*batch->error));
  return infra::ok_status();
}

}  // namespace feature::graph

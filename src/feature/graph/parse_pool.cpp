#include "feature/graph/parse_pool.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>

namespace feature::graph {

ParsePool::ParsePool(std::size_t threads) {
  threads_.reserve(std::max<std::size_t>(threads, 1));
  for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i) threads_.emplace_back([this] { work(); });
}

ParsePool::~ParsePool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

ParsePool& ParsePool::shared() {
  static ParsePool pool(std::max(1u, std::thread::hardware_concurrency()));
  return pool;
}

void ParsePool::work() {
  while (true) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
}

void ParsePool::run_all(std::size_t count, const std::function<void(std::size_t)>& job) {
  if (count == 0) return;
  // One batch: each of its runners takes the next index until none is left, so a batch
  // occupies at most one queue entry per thread however many items it has.
  struct Batch {
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::condition_variable done;
    std::size_t runners_left = 0;  // guarded by mutex
    std::exception_ptr error;      // guarded by mutex
  };
  auto batch = std::make_shared<Batch>();
  const std::size_t runners = std::min(count, size());
  batch->runners_left = runners;
  auto runner = [batch, count, &job] {
    std::exception_ptr error;
    for (std::size_t i; (i = batch->next.fetch_add(1)) < count;) {
      try {
        job(i);
      } catch (...) {
        if (!error) error = std::current_exception();
      }
    }
    std::lock_guard lock(batch->mutex);
    if (error && !batch->error) batch->error = error;
    if (--batch->runners_left == 0) batch->done.notify_all();
  };
  {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < runners; ++i) queue_.emplace_back(runner);
  }
  wake_.notify_all();
  std::unique_lock lock(batch->mutex);
  batch->done.wait(lock, [&] { return batch->runners_left == 0; });
  if (batch->error) std::rethrow_exception(batch->error);
}

}  // namespace feature::graph

#pragma once
// A set of parse threads; the process context holds one sized to the cores
// (AppContext::parse_pool). Parsing is CPU-bound, so it does not run on the work pool (sized for
// blocking calls); callers from any number of work threads share these threads, their batches
// served in the order they arrive.

#include <cstddef>
#include <deque>
#include <functional>
#include <thread>
#include <vector>

#include "infra/mutex.h"
#include "infra/result.h"

namespace feature::graph {

class ParsePool {
 public:
  explicit ParsePool(std::size_t threads);
  ~ParsePool();  // finishes the queued work, then joins every thread
  ParsePool(const ParsePool&) = delete;
  ParsePool& operator=(const ParsePool&) = delete;

  std::size_t size() const { return threads_.size(); }

  // Runs job(i) for every i in [0, count) on the pool's threads, lower indexes taken first,
  // and returns once all have run. A job that throws does not stop the others: the first
  // exception's text comes back as Internal once the batch has finished ("unknown error" for
  // one that is no std::exception), so nothing thrown leaves the pool. Must not be called
  // from a thread of this pool.
  infra::Status run_all(std::size_t count, const std::function<void(std::size_t)>& job);

 private:
  void work() EXCLUDES(mutex_);

  infra::Mutex mutex_;
  infra::CondVar wake_;
  std::deque<std::function<void()>> queue_ GUARDED_BY(mutex_);
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::vector<std::thread> threads_;
};

}  // namespace feature::graph

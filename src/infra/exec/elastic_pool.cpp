#include "infra/exec/elastic_pool.h"

#include <exception>
#include <utility>

#include "infra/log.h"

namespace infra::exec {

ElasticPool::ElasticPool(Options options) : options_(std::move(options)) {
  std::exception_ptr failure;
  {
    MutexLock lock(mutex_);
    while (workers_.size() < options_.min_threads && !failure) {
      try {
        spawn_locked();
      } catch (...) {
        failure = std::current_exception();
      }
    }
  }
  if (failure) {
    // The destructor does not run for a constructor that throws: the threads made go here.
    stop_and_join();
    std::rethrow_exception(failure);
  }
}

ElasticPool::~ElasticPool() { stop_and_join(); }

void ElasticPool::stop_and_join() {
  std::deque<std::function<void()>> dropped;
  {
    MutexLock lock(mutex_);
    stopping_ = true;
    dropped.swap(queue_);
    ready_.notify_all();
  }
  dropped.clear();  // outside the lock: what a task holds may post again
  // Workers end once they see `stopping_`; they leave the list only while it is set, so the
  // list is taken after they are joined.
  for (;;) {
    std::thread next;
    {
      MutexLock lock(mutex_);
      if (workers_.empty()) break;
      next = std::move(workers_.front());
      workers_.pop_front();
    }
    if (next.joinable()) next.join();
  }
  join_retired();
}

void ElasticPool::post(std::function<void()> task) {
  std::size_t waiting_open = 0;
  {
    MutexLock lock(mutex_);
    if (stopping_) return;
    queue_.push_back(std::move(task));
    if (queue_.size() <= idle_) {
      ready_.notify_one();
    } else if (workers_.size() >= options_.max_threads || !start_worker()) {
      waiting_open = workers_.size() - idle_ + queue_.size();
    }
  }
  if (waiting_open > 0 && options_.on_wait) options_.on_wait(waiting_open);
}

void ElasticPool::spawn_locked() {
  workers_.emplace_back();
  Worker self = std::prev(workers_.end());
  try {
    std::function<void()> body = [this, self] { run(self); };
    *self = options_.spawn ? options_.spawn(std::move(body)) : std::thread(std::move(body));
  } catch (...) {
    workers_.erase(self);
    throw;
  }
}

bool ElasticPool::start_worker() {
  try {
    spawn_locked();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void ElasticPool::run(Worker self) {
  UniqueLock lock(mutex_);
  for (;;) {
    if (!queue_.empty()) {
      std::function<void()> task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      try {
        task();
      } catch (const std::exception& e) {
        log::warn(kTaskFailed, {{"error", e.what()}});
      } catch (...) {
        log::warn(kTaskFailed, {{"error", "unknown exception"}});
      }
      task = nullptr;  // what the task holds goes before the thread looks for more
      lock.lock();
      continue;
    }
    if (stopping_) return;
    ++idle_;
    bool woke = ready_.wait_for(lock, options_.idle_timeout,
                                [&]() REQUIRES(mutex_) { return stopping_ || !queue_.empty(); });
    --idle_;
    if (woke || stopping_) continue;
    if (workers_.size() > options_.min_threads) {
      // Ends on its own. It joins the thread that retired before it, so no posting thread
      // ever waits for a thread's end; it is joined in turn by the next to retire, or by the
      // destructor.
      std::thread previous = std::exchange(retired_, std::move(*self));
      workers_.erase(self);
      lock.unlock();
      if (previous.joinable()) previous.join();
      return;
    }
  }
}

void ElasticPool::join_retired() {
  std::thread last;
  {
    MutexLock lock(mutex_);
    last = std::move(retired_);
  }
  // Each retired thread joined the one before it.
  if (last.joinable()) last.join();
}

std::size_t ElasticPool::threads() const {
  MutexLock lock(mutex_);
  return workers_.size();
}

std::size_t ElasticPool::queued() const {
  MutexLock lock(mutex_);
  return queue_.size();
}

std::size_t ElasticPool::idle() const {
  MutexLock lock(mutex_);
  return idle_;
}

}  // namespace infra::exec

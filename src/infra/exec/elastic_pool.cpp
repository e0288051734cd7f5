#include "infra/exec/elastic_pool.h"

namespace infra::exec {

ElasticPool::ElasticPool(Options options) : options_(std::move(options)) {}

ElasticPool::~ElasticPool() {
  std::list<std::thread> live;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
    ready_.notify_all();
  }
  // Workers end once they see `stopping_`; they leave the list only while it is set, so the
  // list is taken after they are joined.
  for (;;) {
    std::thread next;
    {
      std::lock_guard lock(mutex_);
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
  std::vector<std::thread> to_join;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    queue_.push_back(std::move(task));
    to_join.swap(retired_);
    if (queue_.size() <= idle_) {
      ready_.notify_one();
    } else if (workers_.size() < options_.max_threads) {
      workers_.emplace_back();
      Worker self = std::prev(workers_.end());
      *self = std::thread([this, self] { run(self); });
    } else {
      waiting_open = workers_.size() - idle_ + queue_.size();
    }
  }
  for (auto& t : to_join) t.join();
  if (waiting_open > 0 && options_.on_wait) options_.on_wait(waiting_open);
}

void ElasticPool::run(Worker self) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!queue_.empty()) {
      std::function<void()> task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      try {
        task();
      } catch (...) {
      }
      task = nullptr;  // what the task holds goes before the thread looks for more
      lock.lock();
      continue;
    }
    if (stopping_) return;
    ++idle_;
    bool woke = ready_.wait_for(lock, options_.idle_timeout,
                                [&] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (woke || stopping_) continue;
    if (workers_.size() > options_.min_threads) {
      // Ends on its own: the thread object moves to the retired list for a later join.
      retired_.push_back(std::move(*self));
      workers_.erase(self);
      return;
    }
  }
}

void ElasticPool::join_retired() {
  std::vector<std::thread> to_join;
  {
    std::lock_guard lock(mutex_);
    to_join.swap(retired_);
  }
  for (auto& t : to_join) t.join();
}

std::size_t ElasticPool::threads() const {
  std::lock_guard lock(mutex_);
  return workers_.size();
}

std::size_t ElasticPool::queued() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

}  // namespace infra::exec

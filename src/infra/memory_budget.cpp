/*
 * Counts the bytes handed out in one atomic, so a share that fits takes no lock, and keeps the
 * shares that must wait in a queue under the mutex. Asking with acquire or acquire_async goes
 * through that queue, and a waiter leaves it only once try_take has counted its bytes. Leases
 * return bytes through give_back, which serves the queue on the returning thread when someone
 * waits.
 */
#include "infra/memory_budget.h"

#include <memory>
#include <optional>
#include <utility>

namespace infra {

std::string budget_refused_message(std::size_t bytes, std::size_t capacity) {
  // The need is rounded up and the capacity down, so one byte over a 256 MiB pool reads as 257
  // against 256, not as two equal numbers.
  const std::size_t mib = (bytes + kMiB - 1) / kMiB;
  return "the call needs " + std::to_string(mib) + " MiB of memory, more than calls in flight may hold (" +
         std::to_string(capacity / kMiB) + " MiB)";
}

std::optional<MemoryPool::Waiter> MemoryPool::take_fitting_locked() {
  bool larger_waits = false;  // a share past `passing_` waits before the one looked at
  for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
    // With 2 MiB free, `passing_` at 1 MiB and shares of 8, 2 and 1 MiB queued, the 8 does not
    // fit, the 2 would fit but may not overtake it, and the 1 is taken.
    if ((!larger_waits || it->bytes <= passing_) && try_take(it->bytes)) {
      std::optional<Waiter> next(std::move(*it));
      waiting_.erase(it);
      --waiters_;
      return next;
    }
    if (it->bytes > passing_) larger_waits = true;
  }
  return std::nullopt;
}

void MemoryPool::grant_waiting() noexcept {
  for (;;) {
    std::optional<Waiter> next;
    {
      MutexLock lock(mutex_);
      next = take_fitting_locked();
    }
    if (!next) return;
    // The bytes are already counted; the lease only takes them over. The lock must be free here,
    // since a callback that drops its lease comes back through give_back and may lock the mutex
    // again.
    next->granted(Lease(this, next->bytes));
  }
}

void MemoryPool::acquire_async(std::size_t bytes, std::function<void(Result<Lease>)> granted) {
  if (bytes > capacity_) {
    granted(AppError::internal(budget_refused_message(bytes, capacity_)));
    return;
  }
  {
    MutexLock lock(mutex_);
    waiting_.push_back({bytes, std::move(granted)});
    ++waiters_;
  }
  grant_waiting();
}

Result<MemoryPool::Lease> MemoryPool::acquire(std::size_t bytes) {
  struct Wait {
    Mutex mutex;
    CondVar done;
    std::optional<Result<Lease>> outcome GUARDED_BY(mutex);
  };
  // Shared with the callback, which may still be inside notify_one on another thread when this one
  // has seen the outcome and returned.
  auto wait = std::make_shared<Wait>();
  acquire_async(bytes, [wait](Result<Lease> outcome) {
    {
      MutexLock lock(wait->mutex);
      wait->outcome.emplace(std::move(outcome));
    }
    wait->done.notify_one();
  });
  UniqueLock lock(wait->mutex);
  wait->done.wait(lock, [&]() REQUIRES(wait->mutex) { return wait->outcome.has_value(); });
  return std::move(*wait->outcome);
}

std::optional<MemoryPool::Lease> MemoryPool::try_acquire(std::size_t bytes) {
  if (waiters_.load() != 0 && bytes > passing_) return std::nullopt;
  if (!try_take(bytes)) return std::nullopt;
  return Lease(this, bytes);
}

bool MemoryPool::try_take(std::size_t bytes) {
  std::size_t used = used_.load();
  do {
    // `used` stays at or below the capacity, so the subtraction cannot wrap, as adding `bytes` to
    // `used` could. A failed exchange reloads `used`, and the fit is checked afresh.
    if (bytes > capacity_ - used) return false;
  } while (!used_.compare_exchange_weak(used, used + bytes));
  return true;
}

void MemoryPool::give_back(std::size_t bytes) noexcept {
  if (bytes == 0) return;
  used_ -= bytes;
  if (waiters_.load() != 0) grant_waiting();
}

MemoryPool::Lease::Lease(Lease&& other) noexcept
    : pool_(std::exchange(other.pool_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

MemoryPool::Lease& MemoryPool::Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    reset();
    pool_ = std::exchange(other.pool_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

MemoryPool::Lease::~Lease() { reset(); }

void MemoryPool::Lease::reset() {
  if (pool_ == nullptr) return;
  std::exchange(pool_, nullptr)->give_back(std::exchange(bytes_, 0));
}

void MemoryPool::Lease::shrink_to(std::size_t bytes) {
  if (pool_ == nullptr || bytes >= bytes_) return;
  const std::size_t freed = bytes_ - bytes;
  bytes_ = bytes;
  pool_->give_back(freed);
}

bool MemoryPool::Lease::try_grow_to(std::size_t bytes) {
  if (pool_ == nullptr) return false;
  if (bytes <= bytes_) return true;
  if (!pool_->try_take(bytes - bytes_)) return false;
  bytes_ = bytes;
  return true;
}

}  // namespace infra

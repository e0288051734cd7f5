#pragma once
// A mutex and scoped locks that clang's thread-safety analysis knows (libstdc++'s carry no
// attributes): thin wrappers of std::mutex, its locks and std::condition_variable, at no cost
// beyond them. A member a Mutex guards is declared GUARDED_BY(mutex_)
// (infra/thread_annotations.h).
//
// - MutexLock holds a Mutex for its scope. UniqueLock does too, and may be let go and taken
//   again inside it (unlock(), lock()) and waited on through a CondVar.
// - A CondVar's predicate reads guarded members with the lock held: mark it
//   [&]() REQUIRES(mutex_) { ... }, since the analysis sees the lambda as a function of its own.
// - A wait that a stop token may end uses std::condition_variable_any over the UniqueLock,
//   which meets the standard lock requirements.
//
// The read-write lock is in infra/shared_mutex.h.

// The durations and time points of the waits come with <condition_variable>: <chrono> itself
// (calendars, time zones) would add two thousand lines to every unit that takes a lock.
#include <condition_variable>
#include <mutex>
#include <utility>

#include "infra/thread_annotations.h"

namespace infra {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }

 private:
  friend class UniqueLock;
  std::mutex mutex_;
};

class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLock() RELEASE() { mutex_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mutex_;
};

class SCOPED_CAPABILITY UniqueLock {
 public:
  explicit UniqueLock(Mutex& mutex) ACQUIRE(mutex) : lock_(mutex.mutex_) {}
  // Lets go of the mutex when it is held.
  ~UniqueLock() RELEASE() {}
  UniqueLock(const UniqueLock&) = delete;
  UniqueLock& operator=(const UniqueLock&) = delete;

  void lock() ACQUIRE() { lock_.lock(); }
  void unlock() RELEASE() { lock_.unlock(); }

 private:
  friend class CondVar;
  std::unique_lock<std::mutex> lock_;
};

// Every wait returns with the lock held again, as std::condition_variable's do.
class CondVar {
 public:
  CondVar() = default;
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  void notify_one() noexcept { cv_.notify_one(); }
  void notify_all() noexcept { cv_.notify_all(); }

  void wait(UniqueLock& lock) { cv_.wait(lock.lock_); }
  template <class Predicate>
  void wait(UniqueLock& lock, Predicate ready) {
    cv_.wait(lock.lock_, std::move(ready));
  }
  // False when `ready` still answers false at the time-out.
  template <class Rep, class Period, class Predicate>
  bool wait_for(UniqueLock& lock, const std::chrono::duration<Rep, Period>& time, Predicate ready) {
    return cv_.wait_for(lock.lock_, time, std::move(ready));
  }
  template <class Clock, class Duration>
  std::cv_status wait_until(UniqueLock& lock, const std::chrono::time_point<Clock, Duration>& deadline) {
    return cv_.wait_until(lock.lock_, deadline);
  }

 private:
  std::condition_variable cv_;
};

}  // namespace infra

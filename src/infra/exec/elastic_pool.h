#pragma once
// ElasticPool: threads made on demand for work that blocks for a long time (stream producers,
// background pulls), kept apart from the pool that runs commands.
//
// Contract:
// - post() never blocks and never refuses a task. The task runs on an idle thread if one
//   waits, else on a new thread while fewer than `max_threads` exist; at the bound it waits
//   in a FIFO queue and runs, in arrival order, as soon as a thread frees up.
// - For every task that has to wait, `on_wait` is called once, on the posting thread and
//   outside the pool's lock, with the number of tasks running or waiting at that moment.
// - The constructor makes `min_threads` threads, which stay; it throws std::system_error when
//   one cannot be made. Others are made only when work comes, and one that has been idle for
//   `idle_timeout` ends, so an idle pool holds `min_threads` threads.
// - A thread that cannot be made when a task comes is no failure: the task waits in the
//   queue (reported through `on_wait`) for a thread that frees up or a later one.
// - Tasks must not throw; an exception that escapes one is logged (kTaskFailed, with its
//   what()) and the thread lives on.
// - post() never waits for a thread to end: a thread that retires joins the one that retired
//   before it.
// - The destructor drops tasks that are still queued, waits for the running ones to return
//   and joins every thread. A task must not destroy its own pool.
//
// Thread-safe: post() and the counters may be called from any thread, also from a task.

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <thread>
#include <vector>

#include "infra/mutex.h"

namespace infra::exec {

// The warning logged for a task that threw.
inline constexpr char kTaskFailed[] = "pool task failed";

class ElasticPool {
 public:
  struct Options {
    std::size_t max_threads = 512;
    std::size_t min_threads = 0;
    std::chrono::milliseconds idle_timeout = std::chrono::seconds(30);
    std::function<void(std::size_t open)> on_wait;
    // Makes a thread running the given body; std::thread when empty. Tests make it fail.
    std::function<std::thread(std::function<void()>)> spawn;
  };

  explicit ElasticPool(Options options);
  ~ElasticPool();
  ElasticPool(const ElasticPool&) = delete;
  ElasticPool& operator=(const ElasticPool&) = delete;

  void post(std::function<void()> task) EXCLUDES(mutex_);

  // Snapshots, for tests and benchmarks.
  std::size_t threads() const EXCLUDES(mutex_);  // threads alive, busy or idle
  std::size_t queued() const EXCLUDES(mutex_);   // tasks waiting for a thread
  std::size_t idle() const EXCLUDES(mutex_);     // threads waiting for a task

 private:
  using Worker = std::list<std::thread>::iterator;
  void run(Worker self) EXCLUDES(mutex_);
  // Add a thread: the first throws what making it threw, the second answers false instead.
  void spawn_locked() REQUIRES(mutex_);
  bool start_worker() REQUIRES(mutex_);
  // Drops what is queued, waits for running tasks and joins every thread.
  void stop_and_join() EXCLUDES(mutex_);
  void join_retired() EXCLUDES(mutex_);

  const Options options_;
  mutable Mutex mutex_;
  CondVar ready_;
  std::deque<std::function<void()>> queue_ GUARDED_BY(mutex_);
  std::list<std::thread> workers_ GUARDED_BY(mutex_);  // live threads
  // The last thread that ended on its own, to be joined.
  std::thread retired_ GUARDED_BY(mutex_);
  std::size_t idle_ GUARDED_BY(mutex_) = 0;  // threads waiting for a task
  bool stopping_ GUARDED_BY(mutex_) = false;
};

}  // namespace infra::exec

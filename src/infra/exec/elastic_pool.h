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
// - Tasks must not throw; an exception that escapes one is swallowed so the thread lives on.
// - post() never waits for a thread to end: a thread that retires joins the one that retired
//   before it.
// - The destructor drops tasks that are still queued, waits for the running ones to return
//   and joins every thread. A task must not destroy its own pool.
//
// Thread-safe: post() and the counters may be called from any thread, also from a task.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace infra::exec {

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

  void post(std::function<void()> task);

  // Snapshots, for tests and benchmarks.
  std::size_t threads() const;  // threads alive, busy or idle
  std::size_t queued() const;   // tasks waiting for a thread
  std::size_t idle() const;     // threads waiting for a task

 private:
  using Worker = std::list<std::thread>::iterator;
  void run(Worker self);
  // Add a thread, with mutex_ held: the first throws what making it threw, the second
  // answers false instead.
  void spawn_locked();
  bool start_worker();
  // Drops what is queued, waits for running tasks and joins every thread.
  void stop_and_join();
  void join_retired();

  const Options options_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  // All guarded by mutex_.
  std::deque<std::function<void()>> queue_;
  std::list<std::thread> workers_;     // live threads
  std::thread retired_;                // the last thread that ended on its own, to be joined
  std::size_t idle_ = 0;               // threads waiting for a task
  bool stopping_ = false;
};

}  // namespace infra::exec

#include "infra/exec/elastic_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace infra::exec {
namespace {

using namespace std::chrono_literals;

// A gate the tasks wait at until the test opens it.
class Gate {
 public:
  void wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return open_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Polls `done` for up to 10 s.
template <class F>
bool eventually(F done) {
  auto until = std::chrono::steady_clock::now() + 10s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(ElasticPoolTest, GrowsOneThreadPerBlockedTaskUpToItsBound) {
  Gate gate;
  std::atomic<int> running{0};
  std::vector<std::size_t> waits;
  std::mutex waits_mutex;
  ElasticPool pool({.max_threads = 8, .on_wait = [&](std::size_t open) {
                      std::lock_guard lock(waits_mutex);
                      waits.push_back(open);
                    }});
  for (int i = 0; i < 8; ++i) {
    pool.post([&] {
      ++running;
      gate.wait();
    });
  }
  ASSERT_TRUE(eventually([&] { return running == 8; }));
  EXPECT_EQ(pool.threads(), 8u);
  EXPECT_TRUE(waits.empty());

  // At the bound a task waits, is reported once, and runs once a thread frees up.
  std::atomic<bool> late_ran{false};
  pool.post([&] { late_ran = true; });
  EXPECT_EQ(pool.queued(), 1u);
  ASSERT_EQ(waits, std::vector<std::size_t>{9});
  EXPECT_FALSE(late_ran);
  gate.open();
  EXPECT_TRUE(eventually([&] { return late_ran.load(); }));
  EXPECT_EQ(pool.threads(), 8u);
}

TEST(ElasticPoolTest, WaitingTasksRunInArrivalOrder) {
  Gate gate;
  std::mutex order_mutex;
  std::vector<int> order;
  ElasticPool pool({.max_threads = 1});
  std::atomic<bool> first{false};
  pool.post([&] {
    first = true;
    gate.wait();
  });
  ASSERT_TRUE(eventually([&] { return first.load(); }));
  for (int i = 0; i < 20; ++i) {
    pool.post([&, i] {
      std::lock_guard lock(order_mutex);
      order.push_back(i);
    });
  }
  EXPECT_EQ(pool.queued(), 20u);
  gate.open();
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(order_mutex);
    return order.size() == 20;
  }));
  for (int i = 0; i < 20; ++i) EXPECT_EQ(order[i], i);
}

TEST(ElasticPoolTest, IdleThreadsGoAndComeBackOnDemand) {
  ElasticPool pool({.max_threads = 16, .idle_timeout = 50ms});
  Gate gate;
  std::atomic<int> running{0};
  for (int i = 0; i < 5; ++i) {
    pool.post([&] {
      ++running;
      gate.wait();
    });
  }
  ASSERT_TRUE(eventually([&] { return running == 5; }));
  EXPECT_EQ(pool.threads(), 5u);
  gate.open();
  EXPECT_TRUE(eventually([&] { return pool.threads() == 0; }));

  std::atomic<bool> ran{false};
  pool.post([&] { ran = true; });
  EXPECT_TRUE(eventually([&] { return ran.load(); }));
  EXPECT_LE(pool.threads(), 1u);
}

TEST(ElasticPoolTest, AnIdleThreadIsReusedBeforeANewOneIsMade) {
  ElasticPool pool({.max_threads = 16, .idle_timeout = 10s});
  for (int i = 0; i < 50; ++i) {
    std::atomic<bool> ran{false};
    pool.post([&] { ran = true; });
    ASSERT_TRUE(eventually([&] { return ran.load(); }));
    // The thread is idle again once it has looked for more work.
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_LE(pool.threads(), 2u);
}

TEST(ElasticPoolTest, ATaskThatThrowsLeavesThePoolWorking) {
  ElasticPool pool({.max_threads = 1});
  pool.post([] { throw std::runtime_error("boom"); });
  std::atomic<bool> ran{false};
  pool.post([&] { ran = true; });
  EXPECT_TRUE(eventually([&] { return ran.load(); }));
}

}  // namespace
}  // namespace infra::exec

#include "infra/exec/elastic_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "feature/catalog/log_capture.h"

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
    // Only once the thread waits again may the next task find it idle; a loaded machine can
    // take a while to get it there.
    ASSERT_TRUE(eventually([&] { return pool.idle() == pool.threads(); }));
  }
  EXPECT_EQ(pool.threads(), 1u);
}

TEST(ElasticPoolTest, ATaskThatThrowsIsLoggedAndLeavesThePoolWorking) {
  feature::catalog::testing::LogCapture log;
  ElasticPool pool({.max_threads = 1});
  pool.post([] { throw std::runtime_error("boom"); });
  pool.post([] { throw 42; });
  std::atomic<bool> ran{false};
  pool.post([&] { ran = true; });
  EXPECT_TRUE(eventually([&] { return ran.load(); }));
  // One thread: the warnings of both are written before the last task runs.
  const std::string failed = std::string("warning ") + kTaskFailed;
  EXPECT_EQ(log.lines(), (std::vector<std::string>{failed + " error=boom",
                                                   failed + " error=\"unknown exception\""}));
}

TEST(ElasticPoolTest, PostingNeverWaitsForARetiredThreadToEnd) {
  // Each thread takes a second to end after its last task, as one whose thread-local state
  // is slow to destroy would; I/O threads post, and must never wait for that.
  ElasticPool pool({.max_threads = 4,
                    .idle_timeout = 20ms,
                    .spawn = [](std::function<void()> body) {
                      return std::thread([body = std::move(body)] {
                        body();
                        std::this_thread::sleep_for(1s);
                      });
                    }});
  for (int round = 0; round < 2; ++round) {
    std::atomic<bool> ran{false};
    auto begun = std::chrono::steady_clock::now();
    pool.post([&] { ran = true; });
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 500ms) << "round " << round;
    ASSERT_TRUE(eventually([&] { return ran && pool.threads() == 0; }));
  }
}

// Makes threads until `budget` is spent, then fails as the system does when it has none left.
struct ThreadBudget {
  std::atomic<int> left;
  std::thread operator()(std::function<void()> body) {
    if (left.fetch_sub(1) <= 0) throw std::system_error(EAGAIN, std::generic_category(), "no thread");
    return std::thread(std::move(body));
  }
};

TEST(ElasticPoolTest, TheMinimumIsMadeAtOnceAndStaysWhenIdle) {
  ElasticPool pool({.max_threads = 4, .min_threads = 2, .idle_timeout = 10ms});
  EXPECT_EQ(pool.threads(), 2u);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(pool.threads(), 2u);
  std::atomic<bool> ran{false};
  pool.post([&] { ran = true; });
  EXPECT_TRUE(eventually([&] { return ran.load(); }));
  EXPECT_EQ(pool.threads(), 2u);
}

TEST(ElasticPoolTest, AMinimumThreadThatCannotBeMadeFailsTheConstructor) {
  auto budget = std::make_shared<ThreadBudget>();
  budget->left = 1;  // the first of two is made, and must be joined again
  auto spawn = [budget](std::function<void()> body) { return (*budget)(std::move(body)); };
  try {
    ElasticPool pool({.max_threads = 4, .min_threads = 2, .spawn = spawn});
    FAIL() << "the pool was built";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), EAGAIN);
  }
}

TEST(ElasticPoolTest, AThreadThatCannotBeMadeLaterLeavesTheTaskQueued) {
  auto budget = std::make_shared<ThreadBudget>();
  budget->left = 1;
  // All the tasks touch outlives the pool, which joins its threads first.
  Gate gate, second;
  std::atomic<bool> first{false};
  std::atomic<int> running{0};
  std::vector<int> order;
  std::mutex order_mutex;
  std::vector<std::size_t> waits;
  std::mutex waits_mutex;
  ElasticPool pool({.max_threads = 8,
                    .min_threads = 1,
                    .on_wait = [&](std::size_t open) {
                      std::lock_guard lock(waits_mutex);
                      waits.push_back(open);
                    },
                    .spawn = [budget](std::function<void()> body) { return (*budget)(std::move(body)); }});
  pool.post([&] {
    first = true;
    gate.wait();
  });
  ASSERT_TRUE(eventually([&] { return first.load(); }));
  {
    // The first may have come before the first thread was ready for it.
    std::lock_guard lock(waits_mutex);
    waits.clear();
  }

  for (int i = 0; i < 3; ++i) {
    pool.post([&, i] {
      std::lock_guard lock(order_mutex);
      order.push_back(i);
    });
  }
  EXPECT_EQ(pool.threads(), 1u);
  EXPECT_EQ(pool.queued(), 3u);
  {
    std::lock_guard lock(waits_mutex);
    EXPECT_EQ(waits, (std::vector<std::size_t>{2, 3, 4}));
  }
  // The one thread there is takes them, in arrival order, once it is free.
  gate.open();
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(order_mutex);
    return order.size() == 3;
  }));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));

  // Once the system has threads again, the pool grows as before.
  budget->left = 8;
  for (int i = 0; i < 3; ++i) {
    pool.post([&] {
      ++running;
      second.wait();
    });
  }
  EXPECT_TRUE(eventually([&] { return running == 3; }));
  second.open();
}

}  // namespace
}  // namespace infra::exec

#include "infra/exec/keyed_locks.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace infra::exec {
namespace {

using namespace std::chrono_literals;

TEST(KeyedLocksTest, HoldersOfOneKeyTakeTurnsWhileOtherKeysGoOn) {
  KeyedLocks locks;
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&] {
      auto held = locks.acquire("/out/deck.pptx", {});
      ASSERT_TRUE(held.has_value());
      int now = ++inside;
      most = std::max(most.load(), now);
      std::this_thread::sleep_for(20ms);
      --inside;
    });
  }
  // Another key is free all the while.
  std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(locks.acquire("/out/other.pptx", {}).has_value());
  for (auto& t : threads) t.join();
  EXPECT_EQ(most.load(), 1);
  // Every turn was given back: the key is free again.
  EXPECT_TRUE(locks.acquire("/out/deck.pptx", {}).has_value());
}

TEST(KeyedLocksTest, AWaiterGivesUpWhenItsStopFires) {
  KeyedLocks locks;
  std::optional<KeyedLocks::Held> first = locks.acquire("k", {});
  ASSERT_TRUE(first.has_value());
  std::stop_source stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(50ms);
    stop.request_stop();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(locks.acquire("k", stop.get_token()).has_value());
  EXPECT_GE(std::chrono::steady_clock::now() - start, 40ms);
  stopper.join();
  // The one that gave up left the key as it was: held by the first, then free.
  first.reset();
  EXPECT_TRUE(locks.acquire("k", {}).has_value());
}

}  // namespace
}  // namespace infra::exec

/*
 * Posts five blocking tasks through the pool's asio executor and reads the thread and queue counts
 * while they are held, then releases them and expects all five to finish.
 */
#include "infra/exec/work_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/post.hpp>

namespace infra::exec {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

TEST(WorkPoolTest, GrowsWithBlockingCallsUpToItsBoundAndQueuesTheRest) {
  WorkPool pool({.max_threads = 3, .min_threads = 1});
  EXPECT_EQ(pool.threads().threads(), 1u);
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  std::atomic<int> started{0}, finished{0};
  asio::any_io_executor work = pool.get_executor();
  for (int i = 0; i < 5; ++i) {
    asio::post(work, [&] {
      ++started;
      std::unique_lock lock(mutex);
      cv.wait(lock, [&] { return open; });
      ++finished;
    });
  }
  auto until = std::chrono::steady_clock::now() + 10s;
  while (started < 3 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  // The loop above ends as soon as three tasks have started, so this pause gives a fourth, started
  // beyond the bound, time to show up in the count.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(started, 3);
  EXPECT_EQ(pool.threads().threads(), 3u);
  // Five posted less three blocked on the pool's threads leaves two waiting.
  EXPECT_EQ(pool.threads().queued(), 2u);
  {
    std::lock_guard lock(mutex);
    open = true;
  }
  cv.notify_all();
  while (finished < 5 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(finished, 5);
}

}  // namespace
}  // namespace infra::exec

#include "infra/exec/work_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "infra/http/route.h"

namespace infra::exec {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

TEST(WorkPoolTest, ACallHopsToThePoolAndBackToItsOwnThread) {
  WorkPool pool({.max_threads = 4, .min_threads = 1});
  EXPECT_EQ(pool.threads().threads(), 1u);
  asio::io_context io(1);
  asio::any_io_executor work = pool.get_executor();

  std::thread::id io_thread, ran_on, resumed_on;
  std::string answer, failure;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    io_thread = std::this_thread::get_id();
    auto f = [&] {
      ran_on = std::this_thread::get_id();
      return std::string("done");
    };
    answer = co_await http::run_on_work(work, std::move(f));
    resumed_on = std::this_thread::get_id();
    auto g = []() -> int { throw std::runtime_error("boom"); };
    try {
      co_await http::run_on_work(work, std::move(g));
    } catch (const std::runtime_error& e) {
      failure = e.what();
    }
  }, [](std::exception_ptr e) { if (e) std::rethrow_exception(e); });
  io.run();

  EXPECT_EQ(answer, "done");
  EXPECT_EQ(failure, "boom");
  EXPECT_NE(ran_on, io_thread);
  EXPECT_EQ(resumed_on, io_thread);
}

TEST(WorkPoolTest, GrowsWithBlockingCallsUpToItsBoundAndQueuesTheRest) {
  WorkPool pool({.max_threads = 3, .min_threads = 1});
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
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(started, 3);
  EXPECT_EQ(pool.threads().threads(), 3u);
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

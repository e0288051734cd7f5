#pragma once
// WorkPool: the threads that run commands, as an Asio execution context, so a coroutine can
// move a call there with post() (infra/http/route.h: run_on_work) and come back.
//
// An ElasticPool underneath (see there): threads are made as calls come, up to `max_threads`,
// and idle ones end down to `min_threads`. The constructor makes the `min_threads` and throws
// std::system_error when one cannot be made; a thread that cannot be made later leaves the
// call queued for the threads there are. Destroying the pool drops queued calls and waits for
// the running ones.

#include <memory>
#include <type_traits>
#include <utility>

#include <boost/asio/execution/blocking.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>

#include "infra/exec/elastic_pool.h"

namespace infra::exec {

class WorkPool : public boost::asio::execution_context {
 public:
  class executor_type;

  explicit WorkPool(ElasticPool::Options options);

  executor_type get_executor() noexcept;
  const ElasticPool& threads() const noexcept { return pool_; }

 private:
  // A member, so its threads are joined before the base class shuts its services down.
  ElasticPool pool_;
};

class WorkPool::executor_type {
 public:
  explicit executor_type(WorkPool& pool) noexcept : pool_(&pool) {}

  WorkPool& query(boost::asio::execution::context_t) const noexcept { return *pool_; }
  static constexpr boost::asio::execution::blocking_t query(boost::asio::execution::blocking_t) noexcept {
    return boost::asio::execution::blocking.never;
  }
  executor_type require(boost::asio::execution::blocking_t::never_t) const noexcept { return *this; }

  // What Asio hands over may be move-only; the pool's tasks must be copyable.
  template <class F>
  void execute(F&& f) const {
    auto task = std::make_shared<std::decay_t<F>>(std::forward<F>(f));
    pool_->pool_.post([task] { (*task)(); });
  }

  friend bool operator==(const executor_type& a, const executor_type& b) noexcept {
    return a.pool_ == b.pool_;
  }
  friend bool operator!=(const executor_type& a, const executor_type& b) noexcept {
    return a.pool_ != b.pool_;
  }

 private:
  WorkPool* pool_;
};

inline WorkPool::executor_type WorkPool::get_executor() noexcept { return executor_type(*this); }

}  // namespace infra::exec

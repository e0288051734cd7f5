#pragma once
// The pool of reader connections: a fixed set opened when the pool is built, handed out one
// read at a time and waited for with a time limit.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "infra/mutex.h"
#include "infra/result.h"
#include "infra/storage/sqlite/connection.h"

namespace infra::storage::sqlite {

inline constexpr std::string_view kPoolTimeout = "timed out waiting for connection";

class ReaderPool {
 public:
  // A connection taken from the pool; it goes back when the lease ends, whatever the read did.
  class Lease {
   public:
    Lease(Lease&& other) noexcept : pool_(other.pool_), connection_(std::move(other.connection_)) {}
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    Connection& connection() { return *connection_; }

   private:
    friend class ReaderPool;
    Lease(ReaderPool& pool, std::unique_ptr<Connection> connection)
        : pool_(&pool), connection_(std::move(connection)) {}
    ReaderPool* pool_;
    std::unique_ptr<Connection> connection_;
  };

  // Opens `size` connections on `path`, each with the connection settings. Failed attempts
  // are retried until `build_wait` has passed; then the pool's time-out text, followed by the
  // last attempt's message.
  static Result<std::unique_ptr<ReaderPool>> open(const std::string& path, std::size_t size,
                                                  std::chrono::milliseconds build_wait);

  ReaderPool(const ReaderPool&) = delete;
  ReaderPool& operator=(const ReaderPool&) = delete;

  // Waits up to `wait` for a free connection.
  Result<Lease> acquire(std::chrono::milliseconds wait) EXCLUDES(mutex_);

 private:
  explicit ReaderPool(std::vector<std::unique_ptr<Connection>> idle) : idle_(std::move(idle)) {}
  void give_back(std::unique_ptr<Connection> connection) EXCLUDES(mutex_);

  Mutex mutex_;
  CondVar freed_;
  std::vector<std::unique_ptr<Connection>> idle_ GUARDED_BY(mutex_);
};

}  // namespace infra::storage::sqlite

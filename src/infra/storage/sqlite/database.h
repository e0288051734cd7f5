#pragma once
// Database: one SQLite file in WAL mode and the connections every feature area shares. One
// writer connection behind a mutex serves every write, one at a time; a pool of three reader
// connections serves the reads, which go on beside a running write and see the last committed
// state. The areas own their tables and SQL and run them through with_reader and with_writer;
// the database knows no table.
//
// Called from the work threads that run commands and stream producers, never from the HTTP
// I/O threads, so SQL never runs on a thread that serves connections.

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>

#include "infra/mutex.h"
#include "infra/result.h"
#include "infra/storage/sqlite/connection.h"
#include "infra/storage/sqlite/pool.h"

namespace infra::storage::sqlite {

struct DatabaseOptions {
  std::size_t readers = 3;
  // Longest wait for a free reader connection, and for the pool's connections to open.
  std::chrono::milliseconds reader_wait{std::chrono::seconds(30)};
  std::chrono::milliseconds pool_build_wait{std::chrono::seconds(30)};
};

// The text of a frame whose function ended with an exception: "task N panicked", with the
// exception's message in quotes when it has one.
std::string panic_text(const char* message);

class Database {
 public:
  // Opens the writer connection (creating the file when absent) with the connection settings,
  // then the reader pool. Creates no table: that is init(). A database without a table is
  // written without disk syncs until init() has made the schema.
  static Result<std::shared_ptr<Database>> open(const std::string& path, DatabaseOptions options = {});

  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Runs f(Connection&) -> Result<T> on a reader connection, waiting for a free one. The
  // connection goes back to the pool whatever f does.
  template <class F>
  auto with_reader(F&& f) -> std::invoke_result_t<F&, Connection&> {
    auto lease = pool_->acquire(options_.reader_wait);
    if (!lease.ok()) return std::move(lease).error();
    return guarded(lease->connection(), f);
  }

  // Runs f(Connection&) -> Result<T> on the writer connection under the writer mutex. An
  // exception escaping f rolls back any transaction f left open and becomes a Storage error;
  // the writer stays usable for the next write.
  template <class F>
  EXCLUDES(writer_mutex_) auto with_writer(F&& f) -> std::invoke_result_t<F&, Connection&> {
    MutexLock lock(writer_mutex_);
    return guarded(*writer_, f);
  }

  // Runs create_tables on the writer, once at start-up before any request is served; a new
  // database then gets the usual sync level back, even when creating failed.
  Status init(const std::function<Status(Connection&)>& create_tables) EXCLUDES(writer_mutex_);

  // Copies the write-ahead log into the database file. Other connections that keep it from
  // completing do not make it fail.
  Status checkpoint() EXCLUDES(writer_mutex_);

 private:
  Database(std::unique_ptr<Connection> writer, bool unsynced, std::unique_ptr<ReaderPool> pool,
           DatabaseOptions options)
      : writer_(std::move(writer)), unsynced_(unsynced), pool_(std::move(pool)), options_(options) {}

  // Runs f under whatever lock its caller holds, which the analysis cannot follow into a
  // static function: with_writer's callers (init) mark f REQUIRES(writer_mutex_).
  template <class F>
  NO_THREAD_SAFETY_ANALYSIS static auto guarded(Connection& connection, F& f)
      -> std::invoke_result_t<F&, Connection&> {
    try {
      return f(connection);
    } catch (const std::exception& e) {
      connection.rollback_quietly();
      return AppError::storage(panic_text(e.what()));
    } catch (...) {
      connection.rollback_quietly();
      return AppError::storage(panic_text(nullptr));
    }
  }

  Mutex writer_mutex_;
  std::unique_ptr<Connection> writer_ GUARDED_BY(writer_mutex_);
  // The writer runs without disk syncs until init() made the schema of a new database.
  bool unsynced_ GUARDED_BY(writer_mutex_) = false;
  std::unique_ptr<ReaderPool> pool_;
  DatabaseOptions options_;
};

}  // namespace infra::storage::sqlite

#include "infra/storage/sqlite/pool.h"

#include <algorithm>
#include <string_view>
#include <thread>

namespace infra::storage::sqlite {
namespace {

// Readers never map the file: when another program truncates it (a backup copied over it), a
// read through a mapping kills the process with SIGBUS, where a read through the page cache
// fails the call. The cache is the larger instead (SQLite's default is 2 MB), since a query
// through the indexes touches thousands of pages; it fills only as pages are read.
constexpr std::string_view kReaderSettings = "PRAGMA mmap_size=0;\nPRAGMA cache_size=-32768;";

Result<std::unique_ptr<Connection>> open_reader(const std::string& path) {
  CORVANE_ASSIGN_OR_RETURN(auto connection, Connection::open(path));
  CORVANE_RETURN_IF_ERROR(apply_pragmas(*connection));
  CORVANE_RETURN_IF_ERROR(connection->exec_batch(kReaderSettings));
  return connection;
}

}  // namespace

ReaderPool::Lease::~Lease() {
  if (connection_) pool_->give_back(std::move(connection_));
}

Result<std::unique_ptr<ReaderPool>> ReaderPool::open(const std::string& path, std::size_t size,
                                                     std::chrono::milliseconds build_wait) {
  std::vector<std::unique_ptr<Connection>> opened;
  const auto deadline = std::chrono::steady_clock::now() + build_wait;
  auto pause = std::chrono::milliseconds(10);
  std::string last_error;
  while (opened.size() < size) {
    auto connection = open_reader(path);
    if (connection.ok()) {
      opened.push_back(std::move(connection).value());
      continue;
    }
    last_error = connection.error().message();
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      return AppError::storage(std::string(kPoolTimeout) + ": " + last_error);
    }
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(1000));
  }
  return std::unique_ptr<ReaderPool>(new ReaderPool(std::move(opened)));
}

Result<ReaderPool::Lease> ReaderPool::acquire(std::chrono::milliseconds wait) {
  UniqueLock lock(mutex_);
  if (!freed_.wait_for(lock, wait, [this]() REQUIRES(mutex_) { return !idle_.empty(); })) {
    return AppError::storage(std::string(kPoolTimeout));
  }
  auto connection = std::move(idle_.back());
  idle_.pop_back();
  return Lease(*this, std::move(connection));
}

void ReaderPool::give_back(std::unique_ptr<Connection> connection) {
  {
    MutexLock lock(mutex_);
    idle_.push_back(std::move(connection));
  }
  freed_.notify_one();
}

}  // namespace infra::storage::sqlite

#include "infra/storage/sqlite/database.h"

#include <atomic>

#include <fmt/format.h>

namespace infra::storage::sqlite {
namespace {

// Numbers the frames, so that a failure text tells one failed call from another.
std::atomic<std::uint64_t> next_task{1};

// The writer's level while a database without a table gets its WAL and its schema, and the
// usual level (that of kConnectionPragmas) after.
constexpr std::string_view kUnsynced = "PRAGMA synchronous=OFF;";
constexpr std::string_view kSynced = "PRAGMA synchronous=NORMAL;";

Result<bool> has_no_table(Connection& connection) {
  CORVANE_ASSIGN_OR_RETURN(Statement count, connection.prepare("SELECT count(*) FROM sqlite_master"));
  CORVANE_ASSIGN_OR_RETURN(bool row, count.step());
  if (!row) return AppError::storage("sqlite_master gave no row");
  CORVANE_ASSIGN_OR_RETURN(std::int64_t tables, count.int64(0));
  return tables == 0;
}

}  // namespace

std::string panic_text(const char* message) {
  const auto task = next_task.fetch_add(1, std::memory_order_relaxed);
  if (message == nullptr) return fmt::format("task {} panicked", task);
  return fmt::format("task {} panicked with message \"{}\"", task, message);
}

Result<std::shared_ptr<Database>> Database::open(const std::string& path, DatabaseOptions options) {
  CORVANE_ASSIGN_OR_RETURN(auto writer, Connection::open(path));
  // A database without a table holds nothing a crash could lose, so its switch to WAL and
  // its schema are written without disk syncs: on a first start those syncs took longer than
  // all the rest. init() sets the usual level once the schema stands.
  CORVANE_ASSIGN_OR_RETURN(bool fresh, has_no_table(*writer));
  // Once before the settings, for their switch to WAL; once after, as they set the usual level.
  if (fresh) CORVANE_RETURN_IF_ERROR(writer->exec_batch(kUnsynced));
  CORVANE_RETURN_IF_ERROR(apply_pragmas(*writer));
  if (fresh) CORVANE_RETURN_IF_ERROR(writer->exec_batch(kUnsynced));
  CORVANE_ASSIGN_OR_RETURN(auto pool,
                           ReaderPool::open(path, options.readers, options.pool_build_wait));
  return std::shared_ptr<Database>(
      new Database(std::move(writer), fresh, std::move(pool), options));
}

Status Database::init(const std::function<Status(Connection&)>& create_tables) {
  return with_writer([&](Connection& conn) REQUIRES(writer_mutex_) -> Status {
    Status created = create_tables(conn);
    if (!unsynced_) return created;
    Status restored = conn.exec_batch(kSynced);
    if (restored.ok()) unsynced_ = false;
    if (!created.ok()) return created;
    return restored;
  });
}

Status Database::checkpoint() {
  return with_writer([](Connection& conn) { return conn.exec_batch("PRAGMA wal_checkpoint(FULL);"); });
}

}  // namespace infra::storage::sqlite

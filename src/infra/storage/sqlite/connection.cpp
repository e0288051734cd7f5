/*
 * Wraps SQLite's C calls in connections and statement leases that report failures as Status or
 * Result values. A statement goes from Connection::prepare through binding, stepping and the
 * column readers, and its destructor hands it back to the connection's cache or finalizes it. The
 * cache and the error text belong to the connection, so leases must end before their Connection is
 * destroyed. A connection made by open still needs apply_pragmas, which repeats the settings batch
 * while the file is busy.
 */
#include "infra/storage/sqlite/connection.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>

#include <fmt/format.h>
#include <sqlite3.h>

namespace infra::storage::sqlite {
namespace {

// Serves both as SQLite's busy time-out and as the retry limit in apply_pragmas.
// kConnectionPragmas sets busy_timeout=5000 itself, so a new value here must go there too, or the
// batch puts 5000 back.
constexpr int kBusyTimeoutMs = 5000;

const char* storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

}  // namespace

// ---- Statement ----

Statement::Statement(Connection& connection, sqlite3_stmt* stmt, StatementSlot* slot)
    : connection_(&connection), stmt_(stmt), slot_(slot) {}

Statement::Statement(Statement&& other) noexcept
    : connection_(other.connection_), stmt_(other.stmt_), slot_(other.slot_) {
  // A null stmt_ makes the moved-from destructor return at once; otherwise it would reset the
  // statement and free its slot while the new lease still uses both.
  other.stmt_ = nullptr;
}

Statement::~Statement() {
  if (stmt_ == nullptr) return;
  if (slot_ == nullptr) {
    sqlite3_finalize(stmt_);
    return;
  }
  // The reset ends the run and the read it may hold; clearing then drops pointers left by
  // bind_borrowed, whose texts may be about to go away. The slot is freed last, when the statement
  // is ready for another lease.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  slot_->leased = false;
}

Status Statement::bind(int index, std::string_view text) {
  if (sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) !=
      SQLITE_OK) {
    return connection_->error();
  }
  return ok_status();
}

// SQLITE_STATIC makes SQLite keep the caller's pointer, so the bytes must stay unchanged until the
// parameter is bound again or cleared. In Connection::execute the arguments outlive the local
// statement, whose destructor clears them.
Status Statement::bind_borrowed(int index, std::string_view text) {
  if (sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8) != SQLITE_OK) {
    return connection_->error();
  }
  return ok_status();
}

Status Statement::bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) return connection_->error();
  return ok_status();
}

Status Statement::bind(int index, const std::optional<std::string>& text) {
  if (text) return bind(index, std::string_view(*text));
  return bind(index, nullptr);
}

Status Statement::bind(int index, std::nullptr_t) {
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) return connection_->error();
  return ok_status();
}

Result<bool> Statement::step() {
  switch (sqlite3_step(stmt_)) {
    case SQLITE_ROW: return true;
    case SQLITE_DONE: return false;
    default: return connection_->error();
  }
}

Result<std::int64_t> Statement::execute() {
  while (true) {
    CORVANE_ASSIGN_OR_RETURN(bool row, step());
    if (!row) break;
  }
  return static_cast<std::int64_t>(sqlite3_changes64(connection_->handle()));
}

// Bindings survive a reset: a parameter that is not bound again keeps its last value in the next
// run.
void Statement::reset() { sqlite3_reset(stmt_); }

AppError Statement::column_type_error(int column) const {
  const char* name = sqlite3_column_name(stmt_, column);
  return AppError::storage(fmt::format("invalid column type {} at index: {}, name: {}",
                                       storage_class_name(sqlite3_column_type(stmt_, column)),
                                       column, name ? name : ""));
}

Result<std::string> Statement::text(int column) const {
  // Checked before sqlite3_column_text, which would convert a number to text and hide the
  // mismatch.
  if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT) return column_type_error(column);
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  // Asked for after the text call, so it is the length of that UTF-8 form; using it keeps zero
  // bytes inside the value.
  const int size = sqlite3_column_bytes(stmt_, column);
  return std::string(data ? data : "", static_cast<std::size_t>(size));
}

Result<std::optional<std::string>> Statement::optional_text(int column) const {
  if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::optional<std::string>();
  CORVANE_ASSIGN_OR_RETURN(std::string value, text(column));
  return std::optional<std::string>(std::move(value));
}

Result<std::int64_t> Statement::int64(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_INTEGER) return column_type_error(column);
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, column));
}

Result<std::uint32_t> Statement::uint32(int column) const {
  CORVANE_ASSIGN_OR_RETURN(std::int64_t value, int64(column));
  // 4294967295 passes. Without this check the cast would turn 4294967296 into 0 and -1 into
  // 4294967295.
  if (value < 0 || value > std::numeric_limits<std::uint32_t>::max()) {
    const char* name = sqlite3_column_name(stmt_, column);
    return AppError::storage(fmt::format("integer {} out of range at index: {}, name: {}", value,
                                         column, name ? name : ""));
  }
  return static_cast<std::uint32_t>(value);
}

// ---- Connection ----

Result<std::unique_ptr<Connection>> Connection::open(const std::string& path) {
  sqlite3* db = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  // Always a plain file name: a SQLite built with URI names on by default would read
  // "file:..." as a URI and open somewhere other than the folder made for it.
  const std::string name = path.starts_with("file:") ? "./" + path : path;
  if (sqlite3_open_v2(name.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    // A failed open usually still yields a handle, which holds the message and must be closed; the
    // text is copied before that. The handle is null only when SQLite could not allocate it, and
    // closing null does nothing.
    std::string message = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    return AppError::storage(message + ": " + path);
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  return std::unique_ptr<Connection>(new Connection(db));
}

Connection::~Connection() {
  // Statements go first, because sqlite3_close refuses to close a connection that still has
  // unfinalized ones.
  for (auto& [sql, cached] : cache_) sqlite3_finalize(cached.stmt);
  sqlite3_close(db_);
}

Status Connection::exec_batch(std::string_view sql) {
  // sqlite3_exec needs a terminated text; the batches are short constants.
  const std::string text(sql);
  char* message = nullptr;
  if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    // SQLite allocates the message, so it is copied before sqlite3_free releases it.
    std::string error = message ? message : last_error();
    sqlite3_free(message);
    return AppError::storage(std::move(error));
  }
  return ok_status();
}

// The lookup is by exact text, so SQL that differs by one space gets its own entry. Values belong
// in parameters: text built with them inside would add an entry for each value, and entries stay
// until the connection closes.
Result<Statement> Connection::prepare(std::string_view sql) {
  auto it = cache_.find(std::string(sql));
  if (it != cache_.end() && !it->second.leased) {
    it->second.leased = true;
    return Statement(*this, it->second.stmt, &it->second);
  }
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                         &stmt, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return error();
  }
  // The cached statement is in use, so this second one gets no slot and its destructor finalizes
  // it.
  if (it != cache_.end()) return Statement(*this, stmt, nullptr);
  auto [slot, inserted] = cache_.emplace(std::string(sql), StatementSlot{stmt, true});
  return Statement(*this, stmt, &slot->second);
}

bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

void Connection::rollback_quietly() {
  // SQLite ends the transaction by itself on some errors, and a ROLLBACK would then fail for lack
  // of one.
  if (in_transaction()) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

std::string Connection::last_error() const { return sqlite3_errmsg(db_); }

Status apply_pragmas(Connection& connection) {
  // The switch to WAL takes the file's lock without asking the busy handler: two processes
  // opening a new file at once see it busy at once. It is tried again, within the busy time-out.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    Status applied = connection.exec_batch(kConnectionPragmas);
    // Extended codes keep the primary code in the low byte: SQLITE_BUSY_RECOVERY is 261, and 261 &
    // 0xFF is 5, SQLITE_BUSY. Other failures return without a retry.
    if (applied.ok() || (sqlite3_errcode(connection.handle()) & 0xFF) != SQLITE_BUSY) return applied;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return applied;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    // Pauses run 1, 2, 4, 8, 16, 32, then 50 ms, the last one cut to the time left.
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

}  // namespace infra::storage::sqlite

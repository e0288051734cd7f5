#pragma once
// One SQLite connection and its prepared statements. A connection is used by one thread at a
// time (the writer under its mutex, a reader while a read holds it), so it is opened without
// SQLite's own mutex and nothing here locks.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "infra/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace infra::storage::sqlite {

class Connection;

// A cached statement of a connection and whether a lease holds it.
struct StatementSlot {
  sqlite3_stmt* stmt;
  bool leased;
};

// A prepared statement leased from its connection's cache. Destroying the lease resets the
// statement and clears its bindings, so no lease keeps a read transaction open.
class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  ~Statement();

  // Parameters are numbered from 1, as ?1, ?2 ... in the SQL text.
  Status bind(int index, std::string_view text);
  Status bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Status bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Status bind(int index, std::int64_t value);
  Status bind(int index, const std::optional<std::string>& text);  // NULL when absent
  Status bind(int index, std::nullptr_t);

  // Binds every argument in order, from ?1.
  template <class... Args>
  Status bind_all(const Args&... args) {
    int index = 0;
    Status status;
    ((status.ok() ? (void)(status = bind(++index, args)) : (void)0), ...);
    return status;
  }
  // bind_all with the texts borrowed instead of copied by the library: for arguments that stay
  // as they are until the statement has run and its lease is gone (execute's own do), so a
  // long text (a run's content) is not held twice while it is written.
  template <class... Args>
  Status bind_all_borrowed(const Args&... args) {
    int index = 0;
    Status status;
    ((status.ok() ? (void)(status = bind_borrowing(++index, args)) : (void)0), ...);
    return status;
  }

  // Advances to the next row: true when a row is ready, false when the statement is done.
  Result<bool> step();
  // Reads every row with read(const Statement&) -> Result<T>. Every row is read before the
  // list is handed back and the first failure fails the whole read: a list is never partial.
  template <class T, class F>
  Result<std::vector<T>> collect(F&& read) {
    std::vector<T> rows;
    while (true) {
      CORVANE_ASSIGN_OR_RETURN(bool more, step());
      if (!more) return rows;
      CORVANE_ASSIGN_OR_RETURN(T row, read(static_cast<const Statement&>(*this)));
      rows.push_back(std::move(row));
    }
  }

  // Runs the statement to its end, discarding rows; the number of rows it changed.
  Result<std::int64_t> execute();
  // Makes the statement ready to run again, for the next set of bindings.
  void reset();

  // Column readers for the current row. A NULL or a value of another storage class is an
  // error naming the column, so a damaged row fails its read instead of reading as empty.
  Result<std::string> text(int column) const;
  Result<std::optional<std::string>> optional_text(int column) const;
  Result<std::int64_t> int64(int column) const;
  Result<std::uint32_t> uint32(int column) const;

 private:
  friend class Connection;
  // `slot` is the cache entry the statement returns to; null for a one-off statement, which
  // is finalized instead.
  Statement(Connection& connection, sqlite3_stmt* stmt, StatementSlot* slot);
  AppError column_type_error(int column) const;
  Status bind_borrowed(int index, std::string_view text);
  template <class T>
  Status bind_borrowing(int index, const T& value) {
    if constexpr (std::is_same_v<T, std::optional<std::string>>) {
      return value ? bind_borrowed(index, *value) : bind(index, nullptr);
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
      return bind_borrowed(index, std::string_view(value));
    } else {
      return bind(index, value);
    }
  }

  Connection* connection_;
  sqlite3_stmt* stmt_;
  StatementSlot* slot_;
};

class Connection {
 public:
  // Opens the file `path` read-write, creating it when absent, as a plain file name (never
  // a URI) and with no SQLite mutex; turns on extended result codes and a 5,000 ms busy time-out. Applies no pragmas.
  static Result<std::unique_ptr<Connection>> open(const std::string& path);

  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs a text of several statements in order, discarding their rows; stops at the first
  // failure, leaving the statements before it in effect.
  Status exec_batch(std::string_view sql);

  // Leases the statement for `sql`, preparing it on first use and caching it for the life of
  // the connection. A statement already leased is prepared afresh for the second lease.
  Result<Statement> prepare(std::string_view sql);

  // Prepares, binds and runs a statement that answers no rows; the number of changed rows.
  template <class... Args>
  Result<std::int64_t> execute(std::string_view sql, const Args&... args) {
    CORVANE_ASSIGN_OR_RETURN(Statement stmt, prepare(sql));
    CORVANE_RETURN_IF_ERROR(stmt.bind_all_borrowed(args...));
    return stmt.execute();
  }

  // True while an explicit transaction is open.
  bool in_transaction() const;
  // Rolls back an open transaction, ignoring the outcome: used where a failure has already
  // been decided and only the connection's state matters.
  void rollback_quietly();

  // The library's message for the last failure on this connection.
  std::string last_error() const;
  AppError error() const { return AppError::storage(last_error()); }

  sqlite3* handle() const { return db_; }

 private:
  explicit Connection(sqlite3* db) : db_(db) {}

  sqlite3* db_;
  // Keyed by SQL text; the node addresses stay put, so leases point into it.
  std::unordered_map<std::string, StatementSlot> cache_;
};

// Runs body() -> Result<T> or Status inside a transaction opened with `begin` ("BEGIN
// IMMEDIATE", ...). A failed body is rolled back; so is a failed COMMIT, so the connection never
// stays inside a transaction that would block the next write. Rollback results are ignored: the
// error returned is the one that decided the outcome.
template <class F>
auto transaction(Connection& conn, std::string_view begin, F&& body) -> decltype(body()) {
  CORVANE_RETURN_IF_ERROR(conn.exec_batch(begin));
  auto outcome = body();
  if (!outcome.ok()) {
    conn.rollback_quietly();
    return outcome;
  }
  if (Status commit = conn.exec_batch("COMMIT"); !commit.ok()) {
    conn.rollback_quietly();
    return std::move(commit).error();
  }
  return outcome;
}

// The connection settings batch, run on every connection the provider opens.
inline constexpr std::string_view kConnectionPragmas =
    "PRAGMA journal_mode=WAL;\n"
    "PRAGMA synchronous=NORMAL;\n"
    "PRAGMA busy_timeout=5000;\n"
    "PRAGMA foreign_keys=ON;";

// Runs the settings batch; the writer and every reader connection get it once, when opened.
// While another connection holds the file busy (two processes opening a new database at once)
// the batch is run again, until the busy time-out of 5,000 ms has passed.
Status apply_pragmas(Connection& connection);

}  // namespace infra::storage::sqlite

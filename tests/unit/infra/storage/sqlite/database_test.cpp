/*
 * Runs a SQLite provider, one writer and a small pool of readers, against real files in a
 * temporary folder: opening, schema creation, waiting for a reader, reading beside an open write,
 * and callbacks that throw. Work reaches a connection through with_writer or with_reader, which
 * lend it to a callback and hand back the callback's Status or Result, or an error of their own.
 * Tests about a restart let the first provider go out of scope before they open the same path
 * again. Where threads must overlap, latches and promises hold a callback inside the provider
 * until the test has looked.
 */
#include "infra/storage/sqlite/database.h"

#include <chrono>
#include <fstream>
#include <future>
#include <latch>
#include <set>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "feature/preferences/store.h"
#include "feature/schema/store.h"
#include "support/test_db.h"

namespace infra::storage::sqlite {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using test_support::TempDir;

using namespace std::chrono_literals;

// Reads the first column of the first row. A count(*) query yields one row even on an empty table,
// so "no row" means the query was of another kind.
Result<std::int64_t> count_rows(Connection& conn, std::string_view sql) {
  CORVANE_ASSIGN_OR_RETURN(Statement stmt, conn.prepare(sql));
  CORVANE_ASSIGN_OR_RETURN(bool row, stmt.step());
  if (!row) return AppError::storage("no row");
  return stmt.int64(0);
}

Result<std::string> pragma_text(Connection& conn, std::string_view sql) {
  CORVANE_ASSIGN_OR_RETURN(Statement stmt, conn.prepare(sql));
  CORVANE_ASSIGN_OR_RETURN(bool row, stmt.step());
  if (!row) return AppError::storage("no row");
  if (auto text = stmt.text(0); text.ok()) return text;
  CORVANE_ASSIGN_OR_RETURN(std::int64_t number, stmt.int64(0));
  return std::to_string(number);
}

class SqliteDatabaseTest : public ::testing::Test {
 protected:
  // Gives the same path on every call within a test, so a second open reaches the file the first
  // one left.
  std::string db_path() const { return (dir_.path() / "data.db").string(); }
  TempDir dir_;
};

TEST_F(SqliteDatabaseTest, OpenCreatesTheFileAndSetsEveryConnection) {
  // A new file (its switch to WAL goes without syncs) and the same file opened again.
  for (const char* start : {"fresh", "existing"}) {
    SCOPED_TRACE(start);
    // The provider is destroyed at the end of each pass, so the second pass opens a file that is
    // already in WAL mode.
    auto provider = test_support::open_initialized(db_path());
    ASSERT_TRUE(provider);
    EXPECT_TRUE(std::filesystem::exists(db_path()));

    // The journal mode is kept in the file, but the other three belong to a connection and must be
    // set on each one, which is why both writer and reader are asked. Synchronous 1 is NORMAL, and
    // the busy time-out is in milliseconds.
    const std::pair<const char*, const char*> settings[] = {
        {"PRAGMA journal_mode", "wal"},
        {"PRAGMA synchronous", "1"},
        {"PRAGMA busy_timeout", "5000"},
        {"PRAGMA foreign_keys", "1"},
    };
    for (auto [pragma, expected] : settings) {
      // clang 14 cannot capture a structured binding: the lambda takes a copy.
      auto read = [query = pragma](Connection& c) { return pragma_text(c, query); };
      auto on_writer = provider->with_writer(read);
      auto on_reader = provider->with_reader(read);
      ASSERT_TRUE(on_writer.ok() && on_reader.ok()) << pragma;
      EXPECT_EQ(*on_writer, expected) << pragma;
      EXPECT_EQ(*on_reader, expected) << pragma;
    }
  }
}

TEST_F(SqliteDatabaseTest, OpenFailures) {
  const std::string not_a_db = (dir_.path() / "notes.txt").string();
  std::ofstream(not_a_db) << "this is a plain text file, long enough to hold a header page\n";
  // The folder is never created: SQLite makes a missing database file but not its parent folder.
  const std::string no_folder = (dir_.path() / "missing" / "data.db").string();

  // SQLite looks at the header when a statement first touches the file, so a wrong file shows up
  // in open itself because open already runs statements.
  auto bad_file = Database::open(not_a_db);
  ASSERT_FALSE(bad_file.ok());
  EXPECT_EQ(bad_file.error(), AppError::storage("file is not a database"));

  auto bad_path = Database::open(no_folder);
  ASSERT_FALSE(bad_path.ok());
  EXPECT_EQ(bad_path.error(), AppError::storage("unable to open database file: " + no_folder));
}

TEST_F(SqliteDatabaseTest, InitCreatesExactlyTheSchemaAndKeepsRowsOnSecondStart) {
  {
    // The inner scope closes this provider, so the open after it is a true second start on a file
    // with the schema and one row.
    auto provider = test_support::open_initialized(db_path());
    ASSERT_TRUE(provider);
    test_support::exec_on_writer(*provider,
                            "INSERT INTO preferences (key, value) VALUES ('k', '1');");
  }
  auto provider = test_support::open_initialized(db_path());
  ASSERT_TRUE(provider);

  auto names = provider->with_reader([](Connection& conn) -> Result<std::set<std::string>> {
    // The type prefix tells a table from an index in one flat set. The filter drops SQLite's own
    // entries, such as the automatic indexes behind TEXT primary keys.
    CORVANE_ASSIGN_OR_RETURN(Statement stmt,
                             conn.prepare("SELECT type || ':' || name FROM sqlite_master "
                                          "WHERE name NOT LIKE 'sqlite_%'"));
    std::set<std::string> out;
    while (true) {
      CORVANE_ASSIGN_OR_RETURN(bool row, stmt.step());
      if (!row) return out;
      CORVANE_ASSIGN_OR_RETURN(std::string name, stmt.text(0));
      out.insert(name);
    }
  });
  ASSERT_TRUE(names.ok()) << names.error().message();
  // Compared as a whole set, so an extra table or index fails as surely as a missing one: a change
  // to the schema needs a change here.
  const std::set<std::string> expected = {
      "table:schemas",          "index:idx_schemas_kind",
      "table:preferences",      "table:source_watches",
      "table:task_documents",   "table:developer_plans",
      "table:manifests",        "table:workflow_runs",
      "index:idx_workflow_runs_workflow_id",  "table:workflow_run_folders",
      "table:outbound_audit",   "index:idx_outbound_audit_run_id",
      "table:agent_lessons",    "index:idx_agent_lessons_agent_id",
      "table:graph_nodes",      "index:idx_graph_nodes_file",
      "index:idx_graph_nodes_name",
      "table:graph_edges",      "index:idx_graph_edges_source",
      "index:idx_graph_edges_target", "index:idx_graph_edges_target_cover",
      "table:graph_meta",
  };
  EXPECT_EQ(*names, expected);

  // One row, not zero, shows that the second initialization did not recreate the table.
  auto kept = provider->with_reader(
      [](Connection& c) { return count_rows(c, "SELECT count(*) FROM preferences"); });
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(*kept, 1);
}

TEST_F(SqliteDatabaseTest, ATableWithOtherColumnsStaysAndItsOperationsFail) {
  {
    // Database::open alone does not create the schema, which leaves room to put in a "schemas"
    // table without a name column first.
    auto provider = Database::open(db_path());
    ASSERT_TRUE(provider.ok());
    test_support::exec_on_writer(**provider, "CREATE TABLE schemas (id TEXT PRIMARY KEY, kind TEXT);");
  }
  auto provider = test_support::open_initialized(db_path());
  ASSERT_TRUE(provider);
  // Initialization succeeded over the odd table, so the mismatch surfaces here, when a query first
  // names the missing column.
  auto listed = feature::schema::list_schemas(*provider, std::nullopt);
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(listed.error(), AppError::storage("no such column: name"));
}

TEST_F(SqliteDatabaseTest, AFourthReadWaitsForAFreeConnectionAndTimesOut) {
  DatabaseOptions options;
  // Shortened so that the starved read fails soon; the number of readers stays at its default,
  // which the three threads below must use up.
  options.reader_wait = 300ms;
  auto provider = test_support::open_initialized(db_path(), options);
  ASSERT_TRUE(provider);

  // Counts one for each reader connection. Once it reaches zero all three callbacks are running,
  // so the next read is sure to find the pool empty.
  std::latch holding(3);
  std::promise<void> release;
  // Three threads wait on one promise, which a plain future does not allow.
  std::shared_future<void> released = release.get_future().share();
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      auto held = provider->with_reader([&](Connection&) -> Status {
        holding.count_down();
        released.wait();
        return ok_status();
      });
      EXPECT_TRUE(held.ok());
    });
  }
  holding.wait();

  const auto started = std::chrono::steady_clock::now();
  auto starved = provider->with_reader([](Connection&) -> Status { return ok_status(); });
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(starved.ok());
  EXPECT_EQ(starved.error(), AppError::storage("timed out waiting for connection"));
  // Only the lower bound is checked, since a loaded machine may wake the waiting read late.
  EXPECT_GE(waited, 300ms);

  // A read that waits gets the first connection that comes free.
  auto waiting = std::async(std::launch::async, [&] {
    return provider->with_reader([](Connection&) -> Status { return ok_status(); });
  });
  // Gives the new read time to start waiting, yet stays well below its 300 ms limit, so it has not
  // timed out when the readers let go.
  std::this_thread::sleep_for(50ms);
  release.set_value();
  EXPECT_TRUE(waiting.get().ok());
  for (auto& t : readers) t.join();
}

TEST_F(SqliteDatabaseTest, ReadsGoOnWhileTheWriterIsBusy) {
  auto provider = test_support::open_initialized(db_path());
  ASSERT_TRUE(provider);
  test_support::exec_on_writer(*provider, "INSERT INTO preferences (key, value) VALUES ('a', '1');");

  // The two promises are a handshake: "wrote" tells the test that the row is inserted but not
  // committed, and "finish" keeps the writer's callback there until the reads are done.
  std::promise<void> wrote;
  std::promise<void> finish;
  auto writer = std::async(std::launch::async, [&] {
    return provider->with_writer([&](Connection& conn) -> Status {
      CORVANE_RETURN_IF_ERROR(conn.exec_batch(
          "BEGIN IMMEDIATE; INSERT INTO preferences (key, value) VALUES ('b', '2');"));
      wrote.set_value();
      finish.get_future().wait();
      return conn.exec_batch("COMMIT");
    });
  });
  wrote.get_future().wait();

  // The writer holds its mutex and an open transaction; reads still answer, from the last
  // committed state.
  auto during = feature::preferences::get_preference(*provider, "b");
  ASSERT_TRUE(during.ok()) << during.error().message();
  // An empty optional inside an ok result: the uncommitted row is invisible, and the read neither
  // failed nor waited for the writer.
  EXPECT_FALSE(during->has_value());
  auto committed = feature::preferences::get_preference(*provider, "a");
  ASSERT_TRUE(committed.ok());
  // The stored text '1' reads back as the number 1.
  EXPECT_EQ(committed->value(), 1);

  finish.set_value();
  ASSERT_TRUE(writer.get().ok());
  auto after = feature::preferences::get_preference(*provider, "b");
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(after->value(), 2);
}

TEST_F(SqliteDatabaseTest, AWriteThatThrowsIsRolledBackAndTheWriterStaysUsable) {
  auto provider = test_support::open_initialized(db_path());
  ASSERT_TRUE(provider);

  // The callback leaves by exception with its transaction open and no ROLLBACK of its own. The
  // provider has to undo it, or the next write would start inside the old transaction.
  auto thrown = provider->with_writer([](Connection& conn) -> Status {
    CORVANE_RETURN_IF_ERROR(conn.exec_batch(
        "BEGIN; INSERT INTO preferences (key, value) VALUES ('lost', 'true');"));
    throw std::runtime_error("boom");
  });
  ASSERT_FALSE(thrown.ok());
  EXPECT_EQ(thrown.error().kind(), ErrorKind::Storage);
  EXPECT_THAT(thrown.error().message(), MatchesRegex("task [0-9]+ panicked with message \"boom\""));

  // An int has no what() to quote, so the message ends after "panicked". MatchesRegex matches the
  // whole string, so added text would fail.
  auto odd = provider->with_writer([](Connection&) -> Status { throw 42; });
  ASSERT_FALSE(odd.ok());
  EXPECT_THAT(odd.error().message(), MatchesRegex("task [0-9]+ panicked"));

  // The next write works, and the thrown write's row is gone.
  ASSERT_TRUE(feature::preferences::set_preference(*provider, "kept", true).ok());
  auto lost = feature::preferences::get_preference(*provider, "lost");
  auto kept = feature::preferences::get_preference(*provider, "kept");
  ASSERT_TRUE(lost.ok() && kept.ok());
  EXPECT_FALSE(lost->has_value());
  EXPECT_EQ(kept->value(), true);
}

TEST_F(SqliteDatabaseTest, AReadThatThrowsGivesItsConnectionBack) {
  DatabaseOptions options;
  // With a single reader the last read can succeed only if the throwing one returned its
  // connection; a larger pool would hide a lost one.
  options.readers = 1;
  options.reader_wait = 200ms;
  auto provider = test_support::open_initialized(db_path(), options);
  ASSERT_TRUE(provider);
  auto thrown = provider->with_reader([](Connection& conn) -> Status {
    // Leave a statement mid-read when the exception leaves.
    CORVANE_ASSIGN_OR_RETURN(Statement stmt, conn.prepare("SELECT name FROM sqlite_master"));
    CORVANE_RETURN_IF_ERROR(stmt.step());
    throw std::runtime_error("reader fault");
  });
  ASSERT_FALSE(thrown.ok());
  EXPECT_THAT(thrown.error().message(), HasSubstr("reader fault"));
  // No such key was stored, and the value is not looked at: an ok result is enough to show the
  // connection works again.
  EXPECT_TRUE(feature::preferences::get_preference(*provider, "any").ok());
}

}  // namespace
}  // namespace infra::storage::sqlite

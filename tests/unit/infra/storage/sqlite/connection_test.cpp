#include "infra/storage/sqlite/connection.h"

#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <string>
#include <vector>

#include "support/test_db.h"

namespace infra::storage::sqlite {
namespace {

class ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Connection::open((dir_.path() / "c.db").string());
    ASSERT_TRUE(opened.ok()) << opened.error().message();
    conn_ = std::move(opened).value();
    ASSERT_TRUE(apply_pragmas(*conn_).ok());
  }

  std::int64_t count(std::string_view table) {
    auto stmt = conn_->prepare("SELECT count(*) FROM " + std::string(table));
    EXPECT_TRUE(stmt.ok());
    EXPECT_TRUE(stmt->step().ok());
    return *stmt->int64(0);
  }

  test_support::TempDir dir_;
  std::unique_ptr<Connection> conn_;
};

// Two editor windows start two sidecars on a new database at once: each reads the file, then
// switches it to WAL, and SQLite answers the second switch "database is locked" at once,
// without its busy handler. The settings wait their turn within the busy time-out instead.
TEST_F(ConnectionTest, SettingsOfConnectionsOpenedAtOnceOnANewFileAllApply) {
  // Measured without the retry: about one trial in twenty failed, so 150 all but always show it.
  constexpr int kTrials = 150;
  constexpr int kAtOnce = 2;
  for (int trial = 0; trial < kTrials; ++trial) {
    const std::string path = (dir_.path() / ("new-" + std::to_string(trial) + ".db")).string();
    std::latch start(kAtOnce);
    std::vector<std::future<std::string>> opened;
    for (int i = 0; i < kAtOnce; ++i) {
      opened.push_back(std::async(std::launch::async, [&] {
        auto conn = Connection::open(path);
        start.arrive_and_wait();
        if (!conn.ok()) return conn.error().message();
        // As a database opens a new file: a look for tables, then the switch without syncs.
        Status read = (*conn)->exec_batch("SELECT count(*) FROM sqlite_master; PRAGMA synchronous=OFF;");
        if (!read.ok()) return read.error().message();
        Status set = apply_pragmas(**conn);
        return set.ok() ? std::string() : set.error().message();
      }));
    }
    for (auto& outcome : opened) ASSERT_EQ(outcome.get(), "") << "trial " << trial;
  }
}

TEST_F(ConnectionTest, AFailedCommitIsRolledBackSoTheNextWriteCanBegin) {
  // A deferred foreign key is checked at COMMIT, which then fails and leaves the transaction
  // open unless it is rolled back.
  ASSERT_TRUE(conn_->exec_batch("CREATE TABLE parent (id TEXT PRIMARY KEY);"
                                "CREATE TABLE child (parent_id TEXT REFERENCES parent(id) "
                                "DEFERRABLE INITIALLY DEFERRED);")
                  .ok());
  Status failed = transaction(*conn_, "BEGIN IMMEDIATE", [&]() -> Status {
    CORVANE_RETURN_IF_ERROR(conn_->execute("INSERT INTO child VALUES ('nobody')"));
    return ok_status();
  });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), AppError::storage("FOREIGN KEY constraint failed"));
  EXPECT_FALSE(conn_->in_transaction());
  EXPECT_EQ(count("child"), 0);

  Status next = transaction(*conn_, "BEGIN IMMEDIATE", [&]() -> Status {
    CORVANE_RETURN_IF_ERROR(conn_->execute("INSERT INTO parent VALUES ('p')"));
    CORVANE_RETURN_IF_ERROR(conn_->execute("INSERT INTO child VALUES ('p')"));
    return ok_status();
  });
  ASSERT_TRUE(next.ok()) << next.error().message();
  EXPECT_EQ(count("child"), 1);
}

TEST_F(ConnectionTest, AFailedBodyIsRolledBack) {
  ASSERT_TRUE(conn_->exec_batch("CREATE TABLE t (v TEXT NOT NULL);").ok());
  Result<int> failed = transaction(*conn_, "BEGIN IMMEDIATE", [&]() -> Result<int> {
    CORVANE_RETURN_IF_ERROR(conn_->execute("INSERT INTO t VALUES ('kept?')"));
    CORVANE_RETURN_IF_ERROR(conn_->execute("INSERT INTO t VALUES (NULL)"));
    return 1;
  });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), AppError::storage("NOT NULL constraint failed: t.v"));
  EXPECT_FALSE(conn_->in_transaction());
  EXPECT_EQ(count("t"), 0);
}

TEST_F(ConnectionTest, ASecondLeaseOfOneStatementIsPreparedApart) {
  ASSERT_TRUE(conn_->exec_batch("CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (1), (2);").ok());
  constexpr std::string_view sql = "SELECT v FROM t ORDER BY v";
  auto outer = conn_->prepare(sql);
  ASSERT_TRUE(outer.ok());
  ASSERT_TRUE(*outer->step());
  {
    auto inner = conn_->prepare(sql);
    ASSERT_TRUE(inner.ok());
    ASSERT_TRUE(*inner->step());
    EXPECT_EQ(*inner->int64(0), 1);
  }
  ASSERT_TRUE(*outer->step());
  EXPECT_EQ(*outer->int64(0), 2);
}

TEST_F(ConnectionTest, ColumnReadersRefuseOtherStorageClasses) {
  auto stmt = conn_->prepare("SELECT NULL AS a, 5 AS b, 'x' AS c, -1 AS d, 4294967296 AS e");
  ASSERT_TRUE(stmt.ok());
  ASSERT_TRUE(*stmt->step());
  EXPECT_EQ(stmt->text(0).error().message(), "invalid column type Null at index: 0, name: a");
  EXPECT_EQ(stmt->text(1).error().message(), "invalid column type Integer at index: 1, name: b");
  EXPECT_EQ(stmt->int64(2).error().message(), "invalid column type Text at index: 2, name: c");
  EXPECT_EQ(stmt->uint32(3).error().message(), "integer -1 out of range at index: 3, name: d");
  EXPECT_FALSE(stmt->uint32(4).ok());
  EXPECT_FALSE(stmt->optional_text(0)->has_value());
}

}  // namespace
}  // namespace infra::storage::sqlite

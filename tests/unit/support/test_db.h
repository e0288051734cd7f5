#pragma once
// Helpers for tests on real databases in temporary folders.

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "feature/database.h"
#include "infra/storage/sqlite/database.h"
#include "support/temp_dir.h"

namespace test_support {

using infra::storage::sqlite::Connection;
using infra::storage::sqlite::Database;
using infra::storage::sqlite::DatabaseOptions;

// Opens a database on `path` and creates every area's tables, failing the test when either
// fails.
inline std::shared_ptr<Database> open_initialized(const std::string& path, DatabaseOptions options = {}) {
  auto database = Database::open(path, options);
  if (!database.ok()) {
    ADD_FAILURE() << database.error().message();
    return nullptr;
  }
  auto status = (*database)->init(feature::create_tables);
  if (!status.ok()) ADD_FAILURE() << status.error().message();
  return *database;
}

// Runs one SQL batch on the database's writer connection, failing the test when it fails.
inline void exec_on_writer(Database& database, std::string_view sql) {
  auto status = database.with_writer([&](Connection& conn) { return conn.exec_batch(sql); });
  ASSERT_TRUE(status.ok()) << status.error().message();
}

// A test with a fresh, initialized database of its own.
class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = open_initialized((dir_.path() / "data.db").string());
    ASSERT_TRUE(db_);
  }

  TempDir dir_;
  std::shared_ptr<Database> db_;
};

}  // namespace test_support

#pragma once
// Helpers for tests on real databases in temporary folders.

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "infra/storage/sqlite/database.h"
#include "support/temp_dir.h"

namespace infra::storage::sqlite::testing {

using TempDir = test_support::TempDir;

// Opens and initializes a provider on `path`, failing the test when either fails.
inline std::shared_ptr<SqliteProvider> open_initialized(const std::string& path,
                                                        SqliteOptions options = {}) {
  auto provider = SqliteProvider::open(path, options);
  if (!provider.ok()) {
    ADD_FAILURE() << provider.error().message();
    return nullptr;
  }
  auto status = (*provider)->init();
  if (!status.ok()) ADD_FAILURE() << status.error().message();
  return *provider;
}

// Runs one SQL batch on the provider's writer connection, failing the test when it fails.
inline void exec_on_writer(SqliteProvider& provider, std::string_view sql) {
  auto status = provider.with_writer([&](Connection& conn) { return conn.exec_batch(sql); });
  ASSERT_TRUE(status.ok()) << status.error().message();
}

// A test with a fresh, initialized database of its own.
class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    provider_ = open_initialized((dir_.path() / "data.db").string());
    ASSERT_TRUE(provider_);
  }

  TempDir dir_;
  std::shared_ptr<SqliteProvider> provider_;
};

}  // namespace infra::storage::sqlite::testing

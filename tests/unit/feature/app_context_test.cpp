#include "feature/app_context.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "feature/database.h"
#include "feature/graph/parse_pool.h"
#include "feature/workflow/runs/run.h"
#include "feature/workflow/runs/sqlite_run_store.h"
#include "infra/exec/elastic_pool.h"
#include "infra/storage/sqlite/database.h"
#include "support/fake_supervisor.h"
#include "support/temp_dir.h"

namespace feature {
namespace {

class AppContextTest : public ::testing::Test {
 protected:
  std::shared_ptr<infra::storage::sqlite::Database> open() {
    auto database = open_database((dir_.path() / "data.db").string());
    EXPECT_TRUE(database.ok());
    return database.ok() ? *database : nullptr;
  }

  test_support::TempDir dir_;
};

// Start-up hands over only what it opened; the context makes the rest, each ready for use.
TEST_F(AppContextTest, MakesEveryServiceItIsNotGiven) {
  const AppContext context({.database = open()}, {.db_path = "d", .parse_threads = 3});
  EXPECT_EQ(context.db_path(), "d");
  EXPECT_EQ(context.parse_pool().size(), 3u);
  std::promise<void> ran;
  context.stream_pool().post([&] { ran.set_value(); });
  ran.get_future().wait();
  // The run store is the database's: what it keeps, another store over the database reads.
  workflow::runs::WorkflowRun run;
  run.id = "run-1";
  run.workflow_id = "wf";
  run.created_at = run.updated_at = "2026-01-01T00:00:00+00:00";
  ASSERT_TRUE(context.runs().upsert_run(run).ok());
  auto read = workflow::runs::SqliteRunStore(context.shared_database()).get_run("run-1");
  ASSERT_TRUE(read.ok() && *read);
  EXPECT_EQ((*read)->workflow_id, "wf");
}

TEST_F(AppContextTest, KeepsTheServicesItIsGiven) {
  auto database = open();
  auto runs = std::make_shared<workflow::runs::SqliteRunStore>(database);
  auto supervisor = std::make_shared<test_support::FakeSupervisor>(infra::AppError::internal("no child"));
  auto pool = std::make_shared<infra::exec::ElasticPool>(infra::exec::ElasticPool::Options{});
  const AppContext context({.database = database, .runs = runs, .supervisor = supervisor, .stream_pool = pool});
  EXPECT_EQ(&context.database(), database.get());
  EXPECT_EQ(&context.runs(), runs.get());
  EXPECT_EQ(&context.supervisor(), supervisor.get());
  EXPECT_EQ(context.shared_stream_pool(), pool);
}

// Without its database no call could be served: the process stops at once.
TEST_F(AppContextTest, ANullDatabaseEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(AppContext({}), "");
}

}  // namespace
}  // namespace feature

#pragma once
// The world an engine unit test runs in: a temporary runs folder, a real database whose run
// store sits behind a switch that can fail run upserts, the shared context, a run context, a
// run session over it and a stream whose lines the test reads back.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "feature/app_context.h"
#include "feature/workflow/executor/context.h"
#include "feature/workflow/executor/run_session.h"
#include "feature/workflow/runs/sqlite_run_store.h"
#include "infra/storage/sqlite/database.h"
#include "run_store_switch.h"
#include "support/app_context.h"
#include "support/temp_dir.h"
#include "support/test_db.h"
#include "support/test_stream.h"

namespace engine_testing {

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override { runs_ = dir_.path() / "runs"; }

  feature::workflow::executor::ExecutionContext context(bool with_runs = true) {
    feature::workflow::executor::WorkflowStreamRequest request;
    request.workflow_id = "wf";
    std::optional<std::filesystem::path> runs;
    if (with_runs) runs = runs_;
    return feature::workflow::executor::build_execution_context(app_, runs, request, {});
  }

  // A session of `definition_` over the fixture's context with `runs` as its runs folder,
  // standing where `state` says; it replaces the one made before.
  feature::workflow::executor::RunSession& session(feature::workflow::executor::RunState state,
                                                   std::vector<std::string> order,
                                                   std::optional<std::filesystem::path> runs) {
    session_.reset();
    ctx_.reset();
    ctx_.emplace(context(false));
    ctx_->runs_dir = std::move(runs);
    return session_.emplace(*ctx_, definition_, std::move(order), std::move(state), stream_.call());
  }

  // Every line sent so far, parsed.
  std::vector<nlohmann::json> lines() {
    std::vector<nlohmann::json> out;
    for (;;) {
      auto poll = stream_.receiver().try_receive();
      if (poll.kind != infra::stream::ChunkReceiver::Kind::Chunk) break;
      out.push_back(nlohmann::json::parse(poll.chunk));
    }
    return out;
  }

  feature::workflow::runs::WorkflowRun stored(const std::string& id) {
    auto run = storage_->get_run(id);
    EXPECT_TRUE(run.ok() && *run) << id;
    return run.ok() && *run ? **run : feature::workflow::runs::WorkflowRun{};
  }

  test_support::TempDir dir_;
  std::filesystem::path runs_;
  std::shared_ptr<infra::storage::sqlite::Database> database_ =
      test_support::open_initialized((dir_.path() / "data.db").string());
  std::shared_ptr<RunStoreSwitch> storage_ =
      std::make_shared<RunStoreSwitch>(std::make_shared<feature::workflow::runs::SqliteRunStore>(database_));
  const std::shared_ptr<feature::AppContext> owned_app_ =
      test_support::make_app_context({.database = database_, .runs = storage_});
  feature::AppContext& app_ = *owned_app_;
  test_support::TestStream stream_{64};
  feature::workflow::definition::WorkflowDefinition definition_ = [] {
    feature::workflow::definition::WorkflowDefinition d;
    d.id = "wf";
    d.name = "Flow";
    return d;
  }();
  std::optional<feature::workflow::executor::ExecutionContext> ctx_;
  std::optional<feature::workflow::executor::RunSession> session_;
};

}  // namespace engine_testing

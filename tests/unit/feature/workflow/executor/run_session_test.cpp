#include "feature/workflow/executor/run_session.h"

#include <chrono>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "feature/workflow/run_folder.h"
#include "infra/codec/time.h"

namespace {

using namespace feature::workflow;
using namespace feature::workflow::executor;
using ::testing::HasSubstr;
namespace codec = infra::codec;

class SaveTest : public engine_testing::EngineTest {
 protected:
  // A session whose run is `run`, with the fixture's runs folder unless told otherwise.
  RunSession& session_of(const WorkflowRun& run, std::vector<std::string> order,
                         std::optional<std::filesystem::path> runs) {
    RunState state;
    state.run = run;
    return session(std::move(state), std::move(order), std::move(runs));
  }

  WorkflowRun run_with_steps(std::vector<std::string> nodes) {
    WorkflowRun run;
    run.id = "run-1";
    run.workflow_id = "wf";
    run.status = RunStatus::Running;
    run.initial_input = "in";
    run.created_at = run.updated_at = "2020-01-01T00:00:00+00:00";
    for (auto& n : nodes) run.steps.push_back(WorkflowStepRun{.node_id = n, .status = StepStatus::Completed});
    return run;
  }
};

TEST_F(SaveTest, ActiveNodeIsThePendingNodeElseTheLastStep) {
  struct Case {
    std::vector<std::string> steps;
    std::optional<std::string> pending;
    std::optional<std::string> active;
  };
  const Case cases[] = {
      {{}, std::nullopt, std::nullopt},
      {{"a", "b"}, std::nullopt, "b"},
      {{"a"}, "c", "c"},
      {{}, "c", "c"},
  };
  for (const Case& c : cases) {
    CheckpointExtras extras;
    extras.pending_node_id = c.pending;
    const WorkflowRun run = run_with_steps(c.steps);
    const WorkflowCheckpoint cp = session_of(run, {"a", "b"}, runs_).checkpoint(run, 2, "p", extras);
    EXPECT_EQ(cp.active_node_id, c.active);
    EXPECT_EQ(cp.pending_node_id, c.pending);
  }
}

TEST_F(SaveTest, WritesEveryMemberAndTheTimeOfTheSave) {
  WorkflowRun run = run_with_steps({"a"});
  CheckpointExtras extras;
  extras.approval_phase = ApprovalPhase::McpTool;
  extras.pending_node_id = "b";
  extras.pending_mcp_call = PendingMcpCall{"srv", "tool", {{"x", 1}}};
  extras.loop_remaining = 3;
  extras.resume_at = ResumePoint{"b", 1};
  const std::string before = codec::now_rfc3339();
  ASSERT_TRUE(session_of(run, {"in", "a", "b"}, runs_).save(run, 1, "prev", extras).ok());
  auto loaded = load_checkpoint(runs_, "run-1");
  ASSERT_TRUE(loaded.ok() && *loaded);
  const WorkflowCheckpoint& cp = **loaded;
  EXPECT_EQ(cp.next_step_index, 1u);
  EXPECT_EQ(cp.previous_output, "prev");
  EXPECT_EQ(cp.execution_order, (std::vector<std::string>{"in", "a", "b"}));
  EXPECT_EQ(cp.completed_steps, run.steps);
  EXPECT_EQ(cp.status, RunStatus::Running);
  EXPECT_EQ(cp.approval_phase, AnyApprovalPhase(ApprovalPhase::McpTool));
  EXPECT_EQ(cp.active_node_id, "b");
  EXPECT_EQ(cp.pending_mcp_call, extras.pending_mcp_call);
  EXPECT_EQ(cp.loop_remaining, 3u);
  EXPECT_EQ(cp.resume_at, (ResumePoint{"b", 1}));
  // The save's own time, not the run's older updatedAt.
  EXPECT_GE(cp.updated_at, before);
  EXPECT_EQ(stored("run-1"), run);
}

TEST_F(SaveTest, WithoutRunsFolderOnlyTheRunIsStored) {
  const WorkflowRun run = run_with_steps({});
  ASSERT_TRUE(session_of(run, {}, std::nullopt).save(run, 0, "", {}).ok());
  EXPECT_EQ(stored("run-1").status, RunStatus::Running);
  EXPECT_FALSE(std::filesystem::exists(runs_));
}

TEST_F(SaveTest, ACheckpointThatCannotBeWrittenStoresNothing) {
  WorkflowRun run = run_with_steps({});
  ASSERT_TRUE(session_of(run, {}, runs_).save(run, 0, "", {}).ok());
  // A plain file where the run folder must be.
  const std::filesystem::path blocked = dir_.path() / "blocked";
  test_support::TempDir unused;
  { std::ofstream(blocked) << "x"; }
  run.status = RunStatus::Failed;
  auto saved = session_of(run, {}, blocked).save(run, 0, "", {});
  EXPECT_FALSE(saved.ok());
  EXPECT_EQ(stored("run-1").status, RunStatus::Running);
}

// A save whose row the database refuses returns its error and leaves the checkpoint standing,
// marked ahead of the row: what the step did is kept, and the row catches up with it. A save
// that lands lets the mark go.
TEST_F(SaveTest, ARowTheDatabaseRefusesLeavesTheCheckpointAheadOfIt) {
  RunSession& s = session_of(run_with_steps({"a"}), {"a", "b"}, runs_);
  ASSERT_TRUE(s.save(s.run(), 1, "one", {}).ok());
  EXPECT_FALSE(checkpoint_ahead(runs_, "run-1"));
  storage_->fail_run_upserts(true);
  s.record_step(WorkflowStepRun{.node_id = "b", .status = StepStatus::Completed});
  auto failed = s.save(s.run(), 2, "two", {});
  ASSERT_FALSE(failed.ok());
  EXPECT_THAT(failed.error().display(), HasSubstr("disk full"));
  const WorkflowCheckpoint ahead = **load_checkpoint(runs_, "run-1");
  EXPECT_EQ(ahead.next_step_index, 2u);
  EXPECT_EQ(ahead.previous_output, "two");
  EXPECT_EQ(ahead.completed_steps.size(), 2u);
  EXPECT_TRUE(checkpoint_ahead(runs_, "run-1"));
  EXPECT_EQ(stored("run-1").steps.size(), 1u);
  storage_->fail_run_upserts(false);
  ASSERT_TRUE(s.save(s.run(), 2, "two", {}).ok());
  EXPECT_EQ(stored("run-1").steps.size(), 2u);
  EXPECT_FALSE(checkpoint_ahead(runs_, "run-1"));
}

// A run whose row goes while it executes (deleted by another process, which cannot stop it)
// stops as deleted at its next save, and no save brings the row back.
TEST_F(SaveTest, ARowFoundGoneStopsTheRunAndStaysGone) {
  RunState state;
  state.run = run_with_steps({});
  state.stored = true;
  RunSession& s = session(std::move(state), {"n1"}, runs_);
  ASSERT_TRUE(storage_->upsert_run(s.run()).ok());
  ASSERT_TRUE(s.save(s.run(), 0, "", {}).ok());
  ASSERT_TRUE(storage_->delete_run("run-1").ok());
  EXPECT_FALSE(s.deleted());
  ASSERT_TRUE(s.save(s.run(), 1, "", {}).ok());
  EXPECT_TRUE(s.deleted());
  EXPECT_TRUE(s.stop_requested());
  EXPECT_FALSE(checkpoint_ahead(runs_, "run-1")) << "no row is left to catch up";
  EXPECT_FALSE(s.runs_dir()) << "nothing of it is written any more";
  ASSERT_TRUE(s.save(s.run(), 2, "", {}).ok());
  EXPECT_FALSE(*storage_->get_run("run-1"));
}

// A run whose row was never found (a checkpoint laid out by hand, say) stores it once.
TEST_F(SaveTest, AResumeWithoutAStoredRowStoresItFirst) {
  RunSession& s = session_of(run_with_steps({}), {"n1"}, runs_);
  ASSERT_TRUE(s.save(s.run(), 0, "", {}).ok());
  EXPECT_EQ(stored("run-1").status, RunStatus::Running);
  EXPECT_FALSE(s.deleted());
}

TEST_F(SaveTest, AStopEndsASendTheHostDoesNotReadAndTheDoneLineStillGoesOut) {
  RunSession& s = session_of(run_with_steps({}), {"n1"}, runs_);
  // The host reads nothing: the stream's 64 lines fill it.
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(s.stream().send_line("{}\n").ok());
  std::jthread stopper([&s] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    s.request_stop();
  });
  EXPECT_EQ(s.stream().send_line("{}\n").error(), infra::AppError::internal("send stopped"));
  stopper.join();
  ASSERT_TRUE(s.pause("n1").ok());
  EXPECT_EQ(stored("run-1").status, RunStatus::Paused);
  const auto sent = lines();
  ASSERT_EQ(sent.size(), 65u);
  EXPECT_EQ(sent.back(), (nlohmann::json{{"done", true}, {"runId", "run-1"}, {"status", "cancelled"}}));
}

}  // namespace

#include "feature/workflow/executor/run_session.h"

#include <chrono>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "feature/workflow/executor/begin_run.h"
#include "feature/workflow/runs/run_folder.h"
#include "infra/codec/record.h"
#include "infra/codec/time.h"
#include "infra/fs/file_io.h"

namespace {

using namespace feature::workflow;
using namespace feature::workflow::executor;
using ::testing::HasSubstr;
namespace codec = infra::codec;

class SaveTest : public engine_testing::EngineTest {
 protected:
  // A session whose run is `run`, with the fixture's runs folder unless told otherwise.
  RunSession& session_of(const runs::WorkflowRun& run, std::vector<std::string> order,
                         std::optional<std::filesystem::path> runs) {
    RunState state;
    state.run = run;
    return session(std::move(state), std::move(order), std::move(runs));
  }

  runs::WorkflowRun run_with_steps(std::vector<std::string> nodes) {
    runs::WorkflowRun run;
    run.id = "run-1";
    run.workflow_id = "wf";
    run.status = RunStatus::Running;
    run.initial_input = "in";
    run.created_at = run.updated_at = "2020-01-01T00:00:00+00:00";
    for (auto& n : nodes) run.steps.push_back(runs::WorkflowStepRun{.node_id = n, .status = StepStatus::Completed});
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
    const runs::WorkflowRun run = run_with_steps(c.steps);
    const runs::WorkflowCheckpoint cp = session_of(run, {"a", "b"}, runs_).checkpoint(run, 2, "p", extras);
    EXPECT_EQ(cp.active_node_id, c.active);
    EXPECT_EQ(cp.pending_node_id, c.pending);
  }
}

TEST_F(SaveTest, WritesEveryMemberAndTheTimeOfTheSave) {
  runs::WorkflowRun run = run_with_steps({"a"});
  CheckpointExtras extras;
  extras.approval_phase = ApprovalPhase::McpTool;
  extras.pending_node_id = "b";
  extras.pending_mcp_call = runs::PendingMcpCall{"srv", "tool", {{"x", 1}}};
  extras.loop_remaining = 3;
  extras.resume_at = runs::ResumePoint{"b", 1};
  const std::string before = codec::now_rfc3339();
  ASSERT_TRUE(session_of(run, {"in", "a", "b"}, runs_).save(run, 1, "prev", extras).ok());
  auto loaded = runs::load_checkpoint(runs_, "run-1");
  ASSERT_TRUE(loaded.ok() && *loaded);
  const runs::WorkflowCheckpoint& cp = **loaded;
  EXPECT_EQ(cp.next_step_index, 1u);
  EXPECT_EQ(cp.previous_output, "prev");
  EXPECT_EQ(cp.execution_order, (std::vector<std::string>{"in", "a", "b"}));
  EXPECT_EQ(cp.completed_steps, run.steps);
  EXPECT_EQ(cp.status, RunStatus::Running);
  EXPECT_EQ(cp.approval_phase, AnyApprovalPhase(ApprovalPhase::McpTool));
  EXPECT_EQ(cp.active_node_id, "b");
  EXPECT_EQ(cp.pending_mcp_call, extras.pending_mcp_call);
  EXPECT_EQ(cp.loop_remaining, 3u);
  EXPECT_EQ(cp.resume_at, (runs::ResumePoint{"b", 1}));
  // The save's own time, not the run's older updatedAt.
  EXPECT_GE(cp.updated_at, before);
  EXPECT_EQ(stored("run-1"), run);
}

TEST_F(SaveTest, WithoutRunsFolderOnlyTheRunIsStored) {
  const runs::WorkflowRun run = run_with_steps({});
  ASSERT_TRUE(session_of(run, {}, std::nullopt).save(run, 0, "", {}).ok());
  EXPECT_EQ(stored("run-1").status, RunStatus::Running);
  EXPECT_FALSE(std::filesystem::exists(runs_));
}

TEST_F(SaveTest, ACheckpointThatCannotBeWrittenStoresNothing) {
  runs::WorkflowRun run = run_with_steps({});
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
  EXPECT_FALSE(runs::checkpoint_ahead(runs_, "run-1"));
  storage_->fail_run_upserts(true);
  s.record_step(runs::WorkflowStepRun{.node_id = "b", .status = StepStatus::Completed});
  auto failed = s.save(s.run(), 2, "two", {});
  ASSERT_FALSE(failed.ok());
  EXPECT_THAT(failed.error().display(), HasSubstr("disk full"));
  const runs::WorkflowCheckpoint ahead = **runs::load_checkpoint(runs_, "run-1");
  EXPECT_EQ(ahead.next_step_index, 2u);
  EXPECT_EQ(ahead.previous_output, "two");
  EXPECT_EQ(ahead.completed_steps.size(), 2u);
  EXPECT_TRUE(runs::checkpoint_ahead(runs_, "run-1"));
  EXPECT_EQ(stored("run-1").steps.size(), 1u);
  storage_->fail_run_upserts(false);
  ASSERT_TRUE(s.save(s.run(), 2, "two", {}).ok());
  EXPECT_EQ(stored("run-1").steps.size(), 2u);
  EXPECT_FALSE(runs::checkpoint_ahead(runs_, "run-1"));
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
  EXPECT_FALSE(runs::checkpoint_ahead(runs_, "run-1")) << "no row is left to catch up";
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


// A run that stops settles from what it saved: nothing of the run is read back, and what it
// stored goes on standing but for the status and the time.
class SettleTest : public SaveTest {
 protected:
  runs::WorkflowCheckpoint checkpoint() const { return **runs::load_checkpoint(runs_, "run-1"); }

  std::string state_text() const {
    std::error_code error;
    return infra::fs::read_file(runs::state_path(runs_, "run-1"), error).value_or("");
  }

  // A run of two completed steps with outputs, saved "running" after them with `previous`.
  RunSession& saved_after_steps(std::string_view previous) {
    runs::WorkflowRun run = run_with_steps({"a", "b"});
    run.steps[0].output = "one";
    run.steps[1].output = "two";
    RunSession& s = session_of(run, {"in", "a", "b", "c"}, runs_);
    CheckpointExtras extras;
    extras.loop_remaining = 2;
    extras.resume_at = runs::ResumePoint{"b", 1};
    EXPECT_TRUE(s.save(s.run(), 2, previous, std::move(extras)).ok());
    return s;
  }
};

TEST_F(SettleTest, ARunningCheckpointTakesTheStatusAndTheRowFollowsWithoutAnyRead) {
  // The previous output the last step's own, or another (the host's edit) that the settle keeps.
  for (const std::string_view previous : {"two", "edited"}) {
    RunSession& s = saved_after_steps(previous);
    runs::WorkflowCheckpoint expected = checkpoint();
    // The run went on in memory (a step recorded, nothing of it saved) before its error.
    s.record_step(runs::WorkflowStepRun{.node_id = "c", .status = StepStatus::Completed, .output = "x"});
    const int reads = storage_->run_reads();
    ASSERT_TRUE(s.settle_stopped(RunStatus::Failed)) << previous;
    EXPECT_EQ(storage_->run_reads(), reads) << previous;
    const runs::WorkflowCheckpoint settled = checkpoint();
    expected.status = RunStatus::Failed;
    expected.updated_at = settled.updated_at;
    EXPECT_EQ(state_text(), codec::encode_pretty_json(expected)) << previous;
    const runs::WorkflowRun row = stored("run-1");
    EXPECT_EQ(row.status, RunStatus::Failed);
    EXPECT_EQ(row.steps, expected.completed_steps);
    EXPECT_EQ(row.updated_at, settled.updated_at);
    EXPECT_FALSE(runs::checkpoint_ahead(runs_, "run-1"));
  }
}

TEST_F(SettleTest, AParkedRunIsLeftAsItStands) {
  RunSession& s = session_of(run_with_steps({"a"}), {"a", "b"}, runs_);
  ASSERT_TRUE(s.save(with_status(s.run(), RunStatus::AwaitingApproval), 1, "", {}).ok());
  const std::string text = state_text();
  const runs::WorkflowRun row = stored("run-1");
  EXPECT_TRUE(s.settle_stopped(RunStatus::Failed));
  EXPECT_EQ(state_text(), text);
  EXPECT_EQ(stored("run-1"), row);
}

// The database refused the last save's row: the checkpoint is settled, the row not asked again.
TEST_F(SettleTest, ARowJustRefusedIsLeftToTheBackground) {
  RunSession& s = saved_after_steps("two");
  s.record_step(runs::WorkflowStepRun{.node_id = "c", .status = StepStatus::Completed, .output = "x"});
  storage_->fail_run_upserts(true);
  ASSERT_FALSE(s.save(s.run(), 3, "x", {}).ok());
  const int attempts = storage_->run_upserts();
  EXPECT_FALSE(s.settle_stopped(RunStatus::Paused));
  EXPECT_EQ(storage_->run_upserts(), attempts);
  const runs::WorkflowCheckpoint settled = checkpoint();
  EXPECT_EQ(settled.status, RunStatus::Paused);
  EXPECT_EQ(settled.completed_steps.size(), 3u);
  EXPECT_EQ(settled.previous_output, "x");
  EXPECT_TRUE(runs::checkpoint_ahead(runs_, "run-1"));
  EXPECT_EQ(stored("run-1").steps.size(), 2u);
}

TEST_F(SettleTest, WithoutRunsFolderTheRowIsSettled) {
  RunSession& s = session_of(run_with_steps({"a"}), {"a"}, std::nullopt);
  ASSERT_TRUE(s.save(s.run(), 1, "", {}).ok());
  EXPECT_TRUE(s.settle_stopped(RunStatus::Paused));
  EXPECT_EQ(stored("run-1").status, RunStatus::Paused);
  EXPECT_EQ(stored("run-1").steps.size(), 1u);
}

// A resume that stops before it saves settles from what it found: here a row behind its
// checkpoint (a completion whose row the database refused), which follows it.
TEST_F(SettleTest, AResumeStoppedBeforeItSavedSettlesFromWhatItFound) {
  runs::WorkflowRun behind = run_with_steps({"a"});
  behind.status = RunStatus::AwaitingExternal;
  ASSERT_TRUE(storage_->upsert_run(behind).ok());
  runs::WorkflowCheckpoint found;
  found.run_id = "run-1";
  found.workflow_id = "wf";
  found.next_step_index = 2;
  found.previous_output = "ext";
  found.completed_steps = run_with_steps({"a", "b"}).steps;
  found.completed_steps[1].output = "ext";
  found.execution_order = {"a", "b", "c"};
  found.status = RunStatus::Paused;
  found.updated_at = "2020-01-02T00:00:00+00:00";
  ASSERT_TRUE(runs::write_checkpoint(app_.checkpoint_locks(), runs_, found).ok());
  WorkflowStreamRequest request;
  request.workflow_id = "wf";
  request.resume_run_id = "run-1";
  auto state = begin_run(request, runs_, *storage_);
  ASSERT_TRUE(state.ok()) << state.error().display();
  RunSession& s = session(std::move(*state), {"a", "b", "c"}, runs_);
  const std::string text = state_text();
  EXPECT_TRUE(s.settle_stopped(RunStatus::Failed));
  EXPECT_EQ(state_text(), text) << "a paused checkpoint stands";
  const runs::WorkflowRun row = stored("run-1");
  EXPECT_EQ(row.status, RunStatus::Paused);
  EXPECT_EQ(row.steps, found.completed_steps);
  EXPECT_EQ(row.updated_at, found.updated_at);
}

}  // namespace

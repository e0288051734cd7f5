/*
 * Drives a step that an outside executor completes or fails through the three places that hold its
 * state: the task table in memory, the checkpoint in the runs folder and the stored run. A test
 * registers the task, lays out a run waiting at step 3, calls the operation and then reads all
 * three back as needed. Success has to move them together and take the task out of the table,
 * while a refusal has to leave the task there for a retry.
 */
#include "feature/workflow/delegation/delegation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "feature/app_context.h"
#include "feature/workflow/delegation/delegated_task_fixture.h"
#include "feature/workflow/runs/checkpoint.h"
#include "feature/workflow/runs/live_runs.h"
#include "feature/workflow/runs/run_store.h"
#include "infra/codec/record.h"
#include "support/app_context.h"
#include "support/temp_dir.h"

namespace feature::workflow::delegation {
namespace {

namespace fs = std::filesystem;
namespace codec = infra::codec;
using infra::AppError;
using ::testing::StartsWith;
using testing::pending_task;

class DelegationTest : public ::testing::Test {
 protected:
  // The table belongs to the context, so what the tests inspect here is the same state that other
  // users of the context see.
  McpRuntimeState& table() { return ctx_.mcp_state(); }

  // A run that waits at step 3 for an outside executor: checkpoint and stored run.
  void lay_out_waiting_run(const fs::path& runs, bool store_run = true) {
    runs::WorkflowCheckpoint cp;
    cp.run_id = "run-1";
    cp.workflow_id = "wf";
    // This index and the AwaitingExternal status below are what make step run-1:3 acceptable; the
    // refusal cases change one or both.
    cp.next_step_index = 3;
    cp.initial_input = "the report";
    cp.previous_output = "the plan";
    cp.completed_steps = {runs::WorkflowStepRun{.node_id = "n2", .status = StepStatus::Completed, .input = "i"}};
    cp.execution_order = {"n1", "n2", "n3", "n4"};
    cp.status = RunStatus::AwaitingExternal;
    cp.updated_at = "2025-01-01T10:00:00+00:00";
    // A failed ASSERT returns from this helper alone, so the calling test still goes on.
    ASSERT_TRUE(runs::write_checkpoint(ctx_.checkpoint_locks(), runs, cp).ok());
    if (store_run) store_waiting_run();
  }
  // Kept apart from the checkpoint so that a test can leave the row out, see the refusal, and add
  // it later. Its one step matches the checkpoint's, so both grow from one to two.
  void store_waiting_run() {
    runs::WorkflowRun run;
    run.id = "run-1";
    run.workflow_id = "wf";
    run.status = RunStatus::AwaitingExternal;
    run.initial_input = "the report";
    run.steps = {runs::WorkflowStepRun{.node_id = "n2", .status = StepStatus::Completed, .input = "i"}};
    run.created_at = "2025-01-01T09:00:00+00:00";
    run.updated_at = "2025-01-01T10:00:00+00:00";
    ASSERT_TRUE(ctx_.runs().upsert_run(run).ok());
  }
  runs::WorkflowCheckpoint checkpoint(const fs::path& runs) {
    auto cp = runs::load_checkpoint(runs, "run-1");
    EXPECT_TRUE(cp.ok() && *cp);
    // A function with a return value cannot use ASSERT, so a missing checkpoint marks the test
    // failed and yields a default instead of dereferencing an empty optional.
    return cp.ok() && *cp ? **cp : runs::WorkflowCheckpoint{};
  }
  runs::WorkflowRun stored_run() {
    auto run = ctx_.runs().get_run("run-1");
    EXPECT_TRUE(run.ok() && *run);
    return run.ok() && *run ? **run : runs::WorkflowRun{};
  }

  test_support::TempDir dir_;
  const std::shared_ptr<feature::AppContext> owned_ctx_ = test_support::make_app_context();
  // Bound from owned_ctx_, so it must stay declared after it.
  feature::AppContext& ctx_ = *owned_ctx_;
};

TEST_F(DelegationTest, CompleteWithRunsFolderRecordsTheStepAndPausesTheRun) {
  const fs::path runs = dir_.path() / "runs";
  // The folder given here is kept with the task and later compared with the one a completion
  // names.
  ASSERT_TRUE(register_delegated_task(table(), runs.string(), pending_task()).ok());
  lay_out_waiting_run(runs);
  auto result = complete_delegated_step(ctx_, table(), "run-1", 3, "done", runs, std::nullopt);
  ASSERT_TRUE(result.ok()) << result.error().display();
  EXPECT_EQ(result->status, TaskStatus::Completed);

  runs::WorkflowCheckpoint cp = checkpoint(runs);
  EXPECT_EQ(cp.next_step_index, 4u);
  // Completing a step does not run the next one: the run is left paused, ready to resume at step
  // 4.
  EXPECT_EQ(cp.status, RunStatus::Paused);
  EXPECT_EQ(cp.previous_output, "done");
  // The step n2 that was laid out, plus the n3 just completed.
  ASSERT_EQ(cp.completed_steps.size(), 2u);
  const runs::WorkflowStepRun& step = cp.completed_steps.back();
  EXPECT_EQ(step.node_id, "n3");
  EXPECT_EQ(step.agent_id, "coder");
  EXPECT_EQ(step.agent_name, "Coder");
  EXPECT_EQ(step.input, "Fix the bug");
  EXPECT_EQ(step.output, "done");
  EXPECT_EQ(step.error, std::nullopt);
  // The start comes from the task's own timestamps and not from the moment of completion. The end
  // is the same instant that is stamped on the checkpoint and on the stored run.
  EXPECT_EQ(step.started_at, "2025-01-01T10:00:00+00:00");
  EXPECT_EQ(step.completed_at, cp.updated_at);
  EXPECT_EQ(cp.execution_order.size(), 4u);  // untouched fields stay

  runs::WorkflowRun run = stored_run();
  EXPECT_EQ(run.status, RunStatus::Paused);
  ASSERT_EQ(run.steps.size(), 2u);
  // Both records must hold the same step, or a resume and the run's history would disagree.
  EXPECT_EQ(run.steps.back(), step);
  EXPECT_EQ(run.updated_at, cp.updated_at);
  EXPECT_EQ(table().size(), 0u);
}

// The run's claim orders a completion against the run's executions: while the run executes,
// its step is not completed from outside (with a runs folder or without), and the task stays.
TEST_F(DelegationTest, AStepOfARunThatExecutesIsNotCompletedFromOutside) {
  const fs::path runs = dir_.path() / "runs";
  ASSERT_TRUE(register_delegated_task(table(), runs.string(), pending_task()).ok());
  lay_out_waiting_run(runs);
  const std::string refused =
      "Invalid params: delegated step run-1:3 cannot be completed or failed while its run executes";
  {
    // The claim lasts to the end of this block; after it the same task is offered again.
    auto executing = ctx_.live_runs().claim("run-1", runs);
    ASSERT_TRUE(executing.ok());
    auto with_folder = complete_delegated_step(ctx_, table(), "run-1", 3, "done", runs, std::nullopt);
    ASSERT_FALSE(with_folder.ok());
    EXPECT_EQ(with_folder.error().display(), refused);
    // No folder is named here, and the refusal is the same.
    auto failed = fail_delegated_step(ctx_, table(), "run-1", 3, "no", std::nullopt);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().display(), refused);
    EXPECT_EQ(checkpoint(runs).next_step_index, 3u);
    EXPECT_EQ(table().size(), 1u);
    EXPECT_TRUE(offered_tasks(ctx_, table()).empty()) << "not offered while its run executes";
  }
  EXPECT_EQ(offered_tasks(ctx_, table()).size(), 1u);
  // A run held a moment (a delete, say) is waited for; then the completion goes through.
  std::optional<runs::LiveRun> held;
  {
    // A claim makes a completion fail at once, while a hold makes it wait until the hold ends.
    auto hold = ctx_.live_runs().hold("run-1", runs);
    ASSERT_TRUE(hold.ok());
    // Moved into the outer optional so that it outlives this block and the other thread can end it
    // with reset().
    held = std::move(*hold);
  }
  std::thread ends([&] {
    // The pause gives the main thread time to reach the wait. Should it arrive later, the test
    // still passes but no longer covers waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    held.reset();
  });
  auto result = complete_delegated_step(ctx_, table(), "run-1", 3, "done", runs, std::nullopt);
  // Joined before the assertion, because an ASSERT that returned with the thread still joinable
  // would terminate the program.
  ends.join();
  ASSERT_TRUE(result.ok()) << result.error().display();
  EXPECT_EQ(checkpoint(runs).next_step_index, 4u);
}

// A run whose row was deleted (by another process, say) is not brought back by a completion.
TEST_F(DelegationTest, ACompletionNeverStoresADeletedRunAgain) {
  const fs::path runs = dir_.path() / "runs";
  ASSERT_TRUE(register_delegated_task(table(), runs.string(), pending_task()).ok());
  // The checkpoint is there and waits at step 3, so the missing row is the sole reason for the
  // refusal.
  lay_out_waiting_run(runs, /*store_run=*/false);
  auto result = complete_delegated_step(ctx_, table(), "run-1", 3, "done", runs, std::nullopt);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().display(), "Invalid params: workflow run not found: run-1");
  auto none = ctx_.runs().get_run("run-1");
  // A missing run reads as success with an empty value, so both levels are checked.
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
}

TEST_F(DelegationTest, FailWithRunsFolderFailsTheRunAtTheStep) {
  const fs::path runs = dir_.path() / "runs";
  ASSERT_TRUE(register_delegated_task(table(), runs.string(), pending_task()).ok());
  lay_out_waiting_run(runs);
  ASSERT_TRUE(fail_delegated_step(ctx_, table(), "run-1", 3, "it broke", runs).ok());
  runs::WorkflowCheckpoint cp = checkpoint(runs);
  EXPECT_EQ(cp.status, RunStatus::Failed);
  // A resume runs the failed step again, with the output it was given.
  EXPECT_EQ(cp.next_step_index, 3u);
  // A completion would have put its own output here; a failure leaves the input of the retry as it
  // was.
  EXPECT_EQ(cp.previous_output, "the plan");
  ASSERT_EQ(cp.completed_steps.size(), 2u);
  EXPECT_EQ(cp.completed_steps.back().status, StepStatus::Failed);
  // A failed step carries its text as the error and has no output, the reverse of a completed one.
  EXPECT_EQ(cp.completed_steps.back().output, std::nullopt);
  EXPECT_EQ(cp.completed_steps.back().error, "it broke");
  runs::WorkflowRun run = stored_run();
  EXPECT_EQ(run.status, RunStatus::Failed);
  EXPECT_EQ(run.steps.size(), 2u);
}

TEST_F(DelegationTest, ARetriedFailRecordsTheStepOnce) {
  const fs::path runs = dir_.path() / "runs";
  ASSERT_TRUE(register_delegated_task(table(), runs.string(), pending_task()).ok());
  lay_out_waiting_run(runs, /*store_run=*/false);
  auto first = fail_delegated_step(ctx_, table(), "run-1", 3, "it broke", runs);
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error(), AppError::invalid_params("workflow run not found: run-1"));
  store_waiting_run();
  ASSERT_TRUE(fail_delegated_step(ctx_, table(), "run-1", 3, "it broke", runs).ok());
  runs::WorkflowCheckpoint cp = checkpoint(runs);
  // Two and not three, though fail was called twice: the laid-out n2 and a single record of the
  // failure.
  EXPECT_EQ(cp.completed_steps.size(), 2u);
  EXPECT_EQ(cp.next_step_index, 3u);
  EXPECT_EQ(stored_run().steps.size(), 2u);
  EXPECT_EQ(table().size(), 0u);
}

TEST_F(DelegationTest, CompletionKeepsWhereTheEngineGoesOn) {
  const fs::path runs = dir_.path() / "runs";
  ASSERT_TRUE(register_delegated_task(table(), runs.string(), pending_task()).ok());
  lay_out_waiting_run(runs);
  runs::WorkflowCheckpoint waiting = checkpoint(runs);
  // The point names the step being waited for, so its index 3 equals next_step_index until the
  // completion moves the latter to 4.
  waiting.resume_at = runs::ResumePoint{"n3", 3};
  waiting.loop_remaining = 1;
  ASSERT_TRUE(runs::write_checkpoint(ctx_.checkpoint_locks(), runs, waiting).ok());
  ASSERT_TRUE(complete_delegated_step(ctx_, table(), "run-1", 3, "done", runs, std::nullopt).ok());
  const runs::WorkflowCheckpoint cp = checkpoint(runs);
  // One more than the point's index: a resume goes on behind the completed step.
  EXPECT_EQ(cp.next_step_index, 4u);
  // The resume point and the loop count pass through unchanged; a completion that reset them would
  // lose the engine's place in the loop.
  EXPECT_EQ(cp.resume_at, (runs::ResumePoint{"n3", 3}));
  EXPECT_EQ(cp.loop_remaining, 1u);
}

TEST_F(DelegationTest, RefusalsWriteNothingAndKeepTheTask) {
  const fs::path runs = dir_.path() / "runs";
  struct Case {
    const char* name;
    // Called anew in each round, because the rounds wipe the folder and the row first.
    std::function<fs::path()> arrange;  // lays out the run; returns the runs folder to pass
    std::string message;
  };
  // Lays out a proper waiting run and then changes the checkpoint alone. The stored row still says
  // AwaitingExternal, so the refusal has to come from the checkpoint.
  auto waiting_with = [&](RunStatus status, std::uint64_t next) {
    lay_out_waiting_run(runs);
    runs::WorkflowCheckpoint cp = checkpoint(runs);
    cp.status = status;
    cp.next_step_index = next;
    EXPECT_TRUE(runs::write_checkpoint(ctx_.checkpoint_locks(), runs, cp).ok());
  };
  const std::string moved_on = "delegated step is not awaiting an external executor: run-1:3";
  // The case without a checkpoint has no stored row either, yet reports the checkpoint, which
  // shows that it is looked at before the row.
  std::vector<Case> cases = {
      {"another runs folder", [&] { lay_out_waiting_run(runs); fs::create_directories(dir_.path() / "other");
                                     return dir_.path() / "other"; },
       "runs folder does not match delegated step: run-1:3"},
      {"no checkpoint", [&] { return runs; }, "checkpoint not found: run-1"},
      {"run deleted, folder kept", [&] { lay_out_waiting_run(runs, /*store_run=*/false); return runs; },
       "workflow run not found: run-1"},
      {"stopped for approval", [&] { waiting_with(RunStatus::AwaitingApproval, 3); return runs; }, moved_on},
      {"waiting at another step", [&] { waiting_with(RunStatus::AwaitingExternal, 2); return runs; }, moved_on},
      {"rejected", [&] { waiting_with(RunStatus::Failed, 3); return runs; }, moved_on},
      {"gone on", [&] { waiting_with(RunStatus::Completed, 5); return runs; }, moved_on},
  };
  for (const Case& c : cases) {
    // The runs folder given, and none (the step goes where it was registered all the same).
    for (bool given_folder : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (given_folder ? ", folder given" : ", no folder given"));
      // With no folder given there is nothing to mismatch: the registered folder is used and the
      // completion would go through.
      if (!given_folder && c.message.starts_with("runs folder")) continue;
      // Wiping comes before registering, because registering writes the task's file into this
      // folder.
      fs::remove_all(runs);
      ASSERT_TRUE(ctx_.runs().delete_run("run-1").ok());
      ASSERT_TRUE(register_delegated_task(table(), runs.string(), pending_task()).ok());
      const fs::path given = c.arrange();
      // Taken after the layout and before the call, so that any write by a refused completion
      // shows as a difference. It stays empty where the case has no checkpoint.
      const std::string before = fs::exists(runs::state_path(runs, "run-1"))
                                     ? test_support::read_text(runs::state_path(runs, "run-1"))
                                     : "";
      const std::optional<fs::path> folder = given_folder ? std::optional(given) : std::nullopt;
      auto result = complete_delegated_step(ctx_, table(), "run-1", 3, "done", folder, std::nullopt);
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), AppError::invalid_params(c.message));
      if (!before.empty()) {
        EXPECT_EQ(test_support::read_text(runs::state_path(runs, "run-1")), before);
      }
      EXPECT_TRUE(table().get_task("run-1", 3)) << "the task must be given back";
      // Listing and claiming take no runs folder, so a mismatch of folders has no bearing on them.
      if (c.message.starts_with("runs folder")) continue;
      // What a completion refuses is neither listed nor claimed.
      EXPECT_TRUE(offered_tasks(ctx_, table()).empty());
      auto claimed = claim_delegated_step(ctx_, table(), "run-1", 3, "bot");
      ASSERT_FALSE(claimed.ok());
      EXPECT_EQ(claimed.error(), AppError::invalid_params(c.message));
      // A refused claim must not leave the task marked as claimed.
      EXPECT_EQ(table().get_task("run-1", 3)->status, TaskStatus::Pending);
    }
  }
}

// A completion that names no runs folder goes to the one the task was registered with, where
// the run resumes from; a task of a run without one only leaves the table.
TEST_F(DelegationTest, ACompletionWithoutRunsFolderIsRecordedWhereTheTaskWasRegistered) {
  const fs::path runs = dir_.path() / "runs";
  ASSERT_TRUE(register_delegated_task(table(), runs.string(), pending_task()).ok());
  lay_out_waiting_run(runs);
  ASSERT_EQ(offered_tasks(ctx_, table()).size(), 1u);
  ASSERT_TRUE(complete_delegated_step(ctx_, table(), "run-1", 3, "done", std::nullopt, std::nullopt).ok());
  runs::WorkflowCheckpoint cp = checkpoint(runs);
  EXPECT_EQ(cp.next_step_index, 4u);
  EXPECT_EQ(cp.previous_output, "done");
  EXPECT_EQ(cp.status, RunStatus::Paused);
  EXPECT_EQ(stored_run().steps.size(), 2u);
  EXPECT_EQ(table().size(), 0u);

  // Put straight into the table, so the task has no runs folder and the stored run is all that can
  // tell whether it waits.
  table().register_task(pending_task());
  runs::WorkflowRun run = stored_run();
  // The order matters: the Paused round is refused and leaves the task in place, and the
  // AwaitingExternal round then completes that same task.
  for (RunStatus status : {RunStatus::Paused, RunStatus::AwaitingExternal}) {
    run.status = status;
    ASSERT_TRUE(ctx_.runs().upsert_run(run).ok());
    const bool waits = status == RunStatus::AwaitingExternal;
    EXPECT_EQ(offered_tasks(ctx_, table()).size(), waits ? 1u : 0u);
    auto done = complete_delegated_step(ctx_, table(), "run-1", 3, "x", std::nullopt, std::nullopt);
    EXPECT_EQ(done.ok(), waits);
  }
  // Still the two steps from before: without a runs folder the completion adds nothing to the
  // stored run.
  EXPECT_EQ(stored_run().steps.size(), 2u);
  EXPECT_EQ(table().size(), 0u);
}

TEST_F(DelegationTest, ARunsFolderIsRefusedForATaskRegisteredWithoutOne) {
  const fs::path runs = dir_.path() / "runs";
  // The run laid out next does wait at step 3, but the task was not registered with its folder, so
  // naming that folder is refused.
  table().register_task(pending_task());
  lay_out_waiting_run(runs);
  auto result = complete_delegated_step(ctx_, table(), "run-1", 3, "done", runs, std::nullopt);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), "runs folder does not match delegated step: run-1:3");
}

TEST_F(DelegationTest, ARetryAfterAMissingRunRecordsTheStepOnce) {
  const fs::path runs = dir_.path() / "runs";
  ASSERT_TRUE(register_delegated_task(table(), runs.string(), pending_task()).ok());
  lay_out_waiting_run(runs, /*store_run=*/false);
  auto first = complete_delegated_step(ctx_, table(), "run-1", 3, "done", runs, std::nullopt);
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error(), AppError::invalid_params("workflow run not found: run-1"));
  EXPECT_EQ(checkpoint(runs).completed_steps.size(), 1u) << "a refused completion writes nothing";
  // The retry below needs the task, so a refusal that dropped it should stop the test here.
  ASSERT_TRUE(table().get_task("run-1", 3));

  store_waiting_run();
  auto second = complete_delegated_step(ctx_, table(), "run-1", 3, "done", runs, std::nullopt);
  ASSERT_TRUE(second.ok()) << second.error().display();
  runs::WorkflowCheckpoint cp = checkpoint(runs);
  EXPECT_EQ(cp.completed_steps.size(), 2u);
  EXPECT_EQ(cp.next_step_index, 4u);
  runs::WorkflowRun run = stored_run();
  ASSERT_EQ(run.steps.size(), 2u);
  // The retried step is recorded identically in both places, as it would be on a first attempt.
  EXPECT_EQ(run.steps.back(), cp.completed_steps.back());
  EXPECT_EQ(run.status, RunStatus::Paused);
  EXPECT_EQ(table().size(), 0u);
}

TEST_F(DelegationTest, OverlappingCompletionsRecordTheStepOnce) {
  const fs::path runs = dir_.path() / "runs";
  ASSERT_TRUE(register_delegated_task(table(), runs.string(), pending_task()).ok());
  lay_out_waiting_run(runs);
  std::atomic<int> ok{0};
  std::atomic<int> not_found{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 20; ++i) {
    // The index is copied because the loop changes it while threads run; the rest is shared by
    // reference and outlives them through the joins below.
    threads.emplace_back([&, i] {
      auto r = complete_delegated_step(ctx_, table(), "run-1", 3, "out " + std::to_string(i), runs, std::nullopt);
      if (r.ok()) ++ok;
      else if (r.error().message() == "mcp task not found: run-1:3") ++not_found;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 1);
  // With one success this accounts for all 20 calls: the losers find the task gone and meet no
  // other error.
  EXPECT_EQ(not_found.load(), 19);
  EXPECT_EQ(checkpoint(runs).completed_steps.size(), 2u);
  EXPECT_EQ(stored_run().steps.size(), 2u);
}

TEST_F(DelegationTest, RegistrationKeepsTheTaskWhenItsFileCannotBeWritten) {
  // A regular file where the runs folder should be makes creating the run's folder fail.
  dir_.write("blocker", "x");
  auto status = register_delegated_task(table(), (dir_.path() / "blocker").string(), pending_task());
  ASSERT_FALSE(status.ok());
  EXPECT_THAT(status.error().message(), StartsWith("mkdir "));
  // An error from registering therefore does not mean that the task is unknown: it is in the table
  // without its file.
  EXPECT_TRUE(table().get_task("run-1", 3));
}

}  // namespace
}  // namespace feature::workflow::delegation

/*
 * Runs single finished steps through handle_step_outcome and checks what each leaves behind: the
 * stored row, the checkpoint, the lines sent to the host, and the outcome that says whether to go
 * on, jump or stop. For a completed step the failure tests pin down a fixed order: the step is
 * recorded in memory, its output file is written, then the checkpoint, then the row, and only
 * after that is the host told. A failure on the way keeps what came before it.
 */
#include "feature/workflow/executor/step_outcome.h"

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "feature/workflow/runs/artifacts.h"

namespace {

using namespace feature::workflow;
using namespace feature::workflow::executor;
using ::testing::HasSubstr;

class StepOutcomeTest : public engine_testing::EngineTest {
 protected:
  // Some tests call this again midway to start over. runs_made_ keeps counting, so the second part
  // works on a new run id and folder.
  void SetUp() override {
    EngineTest::SetUp();
    reset();
  }
  // A fresh run with its folder laid out, as a run start leaves it.
  void reset() {
    id_ = "run-" + std::to_string(++runs_made_);
    run_ = runs::WorkflowRun{};
    run_.id = id_;
    run_.workflow_id = "wf";
    run_.status = RunStatus::Running;
    run_.initial_input = "in";
    run_.created_at = run_.updated_at = "2024-01-01T00:00:00+00:00";
    node_ = definition::WorkflowNode{};
    node_.id = "b";
    node_.type = "agent";
    // Undoes a refusal that an earlier round of a loop switched on. The dropped lines() call below
    // takes out what that round sent, so a test reads only its own lines.
    storage_->fail_run_upserts(false);
    lines();
    ASSERT_TRUE(runs::ensure_run_dir(runs_, id_, "wf", "Flow").ok());
  }

  // Handles one step in a new session made from run_. The default index 4 is the step's number in
  // the run, not a place in order_, where "b" stands at 2.
  infra::Result<StepOutcome> handle(runs::WorkflowStepRun step, std::uint64_t index = 4,
                                    std::optional<std::uint32_t> loop = 2,
                                    std::optional<runs::PendingMcpCall> call = std::nullopt) {
    RunState state;
    state.run = run_;
    state.previous_output = "prev";
    state.step_index = index;
    state.resume.loop_remaining = loop;
    RunSession& s = session(std::move(state), order_, runs_);
    auto outcome = handle_step_outcome(
        s, node_, {.run = std::move(step), .pending_mcp_call = std::move(call)});
    // Copied back on failure too, so a test can see a step that was recorded in memory but not
    // saved.
    run_ = s.run();
    return outcome;
  }

  static runs::WorkflowStepRun step(AnyStepStatus status, std::optional<std::string> output = "out",
                              std::optional<std::string> error = std::nullopt,
                              std::string input = "prompt") {
    return runs::WorkflowStepRun{.node_id = "b", .agent_id = "ag", .agent_name = "Agent", .status = std::move(status),
                           .input = std::move(input), .output = std::move(output), .error = std::move(error)};
  }

  // A missing checkpoint fails the test here and gives back a blank one, so the caller's checks
  // can go on without reading an empty optional.
  runs::WorkflowCheckpoint checkpoint() {
    auto cp = runs::load_checkpoint(runs_, id_);
    EXPECT_TRUE(cp.ok() && *cp);
    return cp.ok() && *cp ? **cp : runs::WorkflowCheckpoint{};
  }

  int runs_made_ = 0;
  std::string id_;
  runs::WorkflowRun run_;
  definition::WorkflowNode node_;
  std::vector<std::string> order_ = {"in", "a", "b", "c", "out"};
};

TEST_F(StepOutcomeTest, EachStatusTakesItsBranch) {
  struct Case {
    runs::WorkflowStepRun step;
    RunStatus stored_status;
    std::uint64_t next;
    std::string done_status;
    std::size_t steps;
    std::optional<std::string> pending;
  };
  // The waiting and cancelled cases add no step to the run; plain failures add one. The text
  // "Internal error: workflow cancelled" pauses the run, while "Cancelled by the model" is an
  // ordinary failure. The next index stays 4 in each case, since none of them gets past the node.
  const Case cases[] = {
      {step(StepStatus::AwaitingMcpApproval, std::nullopt, std::nullopt,
            R"({"serverId":"s","toolName":"t","arguments":{"x":1}})"),
       RunStatus::AwaitingApproval, 4, "awaiting_approval", 0, "b"},
      {step(StepStatus::AwaitingExternal, std::nullopt), RunStatus::AwaitingExternal, 4,
       "awaiting_external", 0, "b"},
      {step(StepStatus::Failed, std::nullopt, "Internal error: workflow cancelled"), RunStatus::Paused,
       4, "cancelled", 0, std::nullopt},
      {step(StepStatus::Failed, std::nullopt, "Cancelled by the model"), RunStatus::Failed, 4,
       "failed", 1, std::nullopt},
      {step(StepStatus::Failed, std::nullopt, std::nullopt), RunStatus::Failed, 4, "failed", 1,
       std::nullopt},
  };
  for (const Case& c : cases) {
    reset();
    auto outcome = handle(c.step);
    ASSERT_TRUE(outcome.ok()) << outcome.error().message();
    EXPECT_EQ(*outcome, StepOutcome::stop());
    const runs::WorkflowRun saved = stored(id_);
    const std::string_view status = c.step.status.text();
    EXPECT_EQ(saved.status, c.stored_status) << status;
    EXPECT_EQ(saved.steps.size(), c.steps) << status;
    const runs::WorkflowCheckpoint cp = checkpoint();
    EXPECT_EQ(cp.next_step_index, c.next);
    EXPECT_EQ(cp.pending_node_id, c.pending) << status;
    // Every save carries the run's budget and where it goes on: this node, not yet done.
    EXPECT_EQ(cp.loop_remaining, 2u) << status;
    EXPECT_EQ(cp.resume_at, (runs::ResumePoint{"b", 4})) << status;
    auto sent = lines();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back()["status"], c.done_status);
    // The cancelled case is a failed step too, so the done status is needed to pick out plain
    // failures. Their line has an error member just when the step had an error text; the last case
    // has none.
    if (c.step.status == StepStatus::Failed && c.done_status == "failed") {
      EXPECT_EQ(sent.back().contains("error"), c.step.error.has_value());
    }
  }
}

TEST_F(StepOutcomeTest, AnMcpApprovalKeepsTheStepsCall) {
  ASSERT_TRUE(handle(step(StepStatus::AwaitingMcpApproval, std::nullopt, std::nullopt,
                          R"({"serverId":"s","toolName":"t","arguments":{"x":1}})"),
                     4, 2, runs::PendingMcpCall{"s", "t", {{"x", 1}}})
                  .ok());
  const runs::WorkflowCheckpoint cp = checkpoint();
  EXPECT_EQ(cp.approval_phase, AnyApprovalPhase(ApprovalPhase::McpTool));
  EXPECT_EQ(cp.pending_mcp_call, (runs::PendingMcpCall{"s", "t", {{"x", 1}}}));
  auto sent = lines();
  // Two lines go out, the approval event and the done line. The event's detail is the step's
  // input, unchanged.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["detail"], R"({"serverId":"s","toolName":"t","arguments":{"x":1}})");
  EXPECT_EQ(sent[0]["stepIndex"], 4);

  // A step that hands no call parks without one.
  SetUp();
  // Input that is not JSON is no error here: the saved call is the one handed over with the step,
  // not one parsed out of its input.
  ASSERT_TRUE(handle(step(StepStatus::AwaitingMcpApproval, std::nullopt, std::nullopt, "not json")).ok());
  EXPECT_FALSE(checkpoint().pending_mcp_call);
  EXPECT_EQ(stored(id_).status, RunStatus::AwaitingApproval);
}

TEST_F(StepOutcomeTest, ACompletedStepIsRecordedAndSavedAtTheNextIndex) {
  auto outcome = handle(step(StepStatus::Completed, "text"));
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(*outcome, StepOutcome::next());
  EXPECT_EQ(run_.steps.size(), 1u);
  const runs::WorkflowCheckpoint cp = checkpoint();
  // 4 + 1: the next index moves past the step, while resume_at below still names "b" at 4, the
  // step just done.
  EXPECT_EQ(cp.next_step_index, 5u);
  EXPECT_EQ(cp.active_node_id, "b");
  EXPECT_FALSE(cp.approval_phase);
  EXPECT_EQ(cp.resume_at, (runs::ResumePoint{"b", 4}));
  EXPECT_EQ(stored(id_).steps.size(), 1u);
  EXPECT_TRUE(lines().empty());

  // An empty output writes no step-output file and hands the empty text on.
  SetUp();
  ASSERT_TRUE(handle(step(StepStatus::Completed, std::nullopt), 0).ok());
  // is_empty throws on a missing path, so the folder must exist from the layout and hold nothing.
  EXPECT_TRUE(std::filesystem::is_empty(runs_ / id_ / "outputs"));
  EXPECT_EQ(checkpoint().previous_output, "");
}

TEST_F(StepOutcomeTest, AJumpSavesTheSpentBudgetAndItsTarget) {
  node_.data.loop_max_iterations = 3;
  node_.data.loop_target_node_id = "a";
  // With no budget carried in, it starts from loop_max_iterations: 3 less this jump leaves 2. The
  // target "a" is at position 1 of order_, hence jump(1, 2), and the run goes on there as step 4 +
  // 1 = 5.
  auto outcome = handle(step(StepStatus::Completed, "NEEDS_REVISION"), 4, std::nullopt);
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(*outcome, StepOutcome::jump(1, 2));
  const runs::WorkflowCheckpoint cp = checkpoint();
  EXPECT_EQ(cp.loop_remaining, 2u);
  EXPECT_EQ(cp.resume_at, (runs::ResumePoint{"a", 5}));
}

TEST_F(StepOutcomeTest, AnAfterApprovalParksWithTheStepCounted) {
  node_.data.approval_timing = "both";
  node_.data.loop_max_iterations = 3;
  node_.data.loop_target_node_id = "a";
  // The same output and loop settings make the test above jump; here the approval comes first. The
  // default budget of 2 is therefore unspent, and resume_at stays at "b", step 0, though
  // next_step_index is already 1.
  auto outcome = handle(step(StepStatus::Completed, "NEEDS_REVISION"), 0);
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(*outcome, StepOutcome::stop());
  const runs::WorkflowCheckpoint cp = checkpoint();
  EXPECT_EQ(cp.next_step_index, 1u);
  EXPECT_EQ(cp.approval_phase, AnyApprovalPhase(ApprovalPhase::After));
  EXPECT_EQ(cp.loop_remaining, 2u);
  EXPECT_EQ(cp.resume_at, (runs::ResumePoint{"b", 0}));
  EXPECT_EQ(cp.previous_output, "NEEDS_REVISION");
  auto sent = lines();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["stage"], "awaiting_approval");
  EXPECT_EQ(sent[0]["stepIndex"], 0);
  EXPECT_EQ(sent[0]["output"], "NEEDS_REVISION");
  EXPECT_EQ(sent[0]["detail"], "after");
}

// The host hears of nothing the database refused; what the branch saved first (its checkpoint)
// stands, marked ahead of the row, which catches up with it.
TEST_F(StepOutcomeTest, AFailingStoreEndsEveryBranchBeforeAnyEvent) {
  for (StepStatus status : {StepStatus::AwaitingMcpApproval, StepStatus::AwaitingExternal,
                            StepStatus::Failed, StepStatus::Completed}) {
    reset();
    // Must follow reset(), which lets upserts pass again. Reads are not refused, so get_run below
    // can show that no row was made.
    storage_->fail_run_upserts(true);
    auto outcome = handle(step(status, "out", std::string("boom")));
    ASSERT_FALSE(outcome.ok()) << status_name(status);
    EXPECT_THAT(outcome.error().display(), HasSubstr("disk full"));
    EXPECT_TRUE(lines().empty()) << status_name(status);
    EXPECT_FALSE(storage_->get_run(id_)->has_value()) << status_name(status);
    EXPECT_TRUE(runs::checkpoint_ahead(runs_, id_)) << status_name(status);
  }
}

TEST_F(StepOutcomeTest, AStepOutputThatCannotBeWrittenSavesNothing) {
  std::filesystem::remove_all(runs_ / id_ / "outputs");
  { std::ofstream(runs_ / id_ / "outputs") << "a file"; }
  auto outcome = handle(step(StepStatus::Completed, "text"));
  ASSERT_FALSE(outcome.ok());
  // The step is in memory before its output is written, yet neither the row nor state.json exists:
  // the failed output ends the save before both.
  EXPECT_EQ(run_.steps.size(), 1u);
  EXPECT_FALSE(storage_->get_run(id_)->has_value());
  EXPECT_FALSE(std::filesystem::exists(runs_ / id_ / "state.json"));
}

// The host hears of a completed step only once it is saved, so that no crash loses a step it saw.
TEST_F(StepOutcomeTest, ACompletedStepIsAnnouncedOnlyOnceItIsSaved) {
  for (bool saved : {true, false}) {
    SCOPED_TRACE(saved);
    reset();
    storage_->fail_run_upserts(!saved);
    RunState state;
    state.run = run_;
    state.step_index = 4;
    // Built here and not through handle(), because the event has to reach the session before the
    // step is handled.
    RunSession& s = session(std::move(state), order_, runs_);
    progress::StageEvent event;
    event.stage = progress::Stage::StepComplete;
    event.run_id = id_;
    // Handed over without its output: the line carries the step's output as it completed.
    s.announce_when_saved(event, StepKind::Agent);
    EXPECT_TRUE(lines().empty());
    auto outcome = handle_step_outcome(s, node_, {.run = step(StepStatus::Completed, "text")});
    EXPECT_EQ(outcome.ok(), saved);
    auto sent = lines();
    if (!saved) {
      EXPECT_TRUE(sent.empty());
      continue;
    }
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["stage"], "step_complete");
    EXPECT_EQ(sent[0]["output"], "text");
    EXPECT_EQ(checkpoint().next_step_index, 5u);
  }
}

}  // namespace

/*
 * Checks how a parked run is rebuilt from its checkpoint before it goes on. The approval phase
 * decides which approvals count as given, and the request, the checkpoint and the stored run each
 * supply part of the new state. A rejection still builds a state, but a failed one that ignores
 * the edits. The cases share one checkpoint builder and vary the phase, the decision and the
 * stored run.
 */
#include "feature/workflow/executor/begin_run.h"

#include <gtest/gtest.h>

namespace {

using namespace feature::workflow;
using namespace feature::workflow::executor;

// Every field the tests read back has a value distinct from those in the requests, so an assertion
// shows which source won. The phase is the one part that varies.
runs::WorkflowCheckpoint parked(std::optional<AnyApprovalPhase> phase) {
  runs::WorkflowCheckpoint cp;
  cp.run_id = "r1";
  cp.workflow_id = "wf";
  cp.next_step_index = 3;
  cp.initial_input = "first input";
  cp.previous_output = "from checkpoint";
  cp.completed_steps = {runs::WorkflowStepRun{.node_id = "a", .status = StepStatus::Completed}};
  cp.status = RunStatus::AwaitingApproval;
  cp.updated_at = "2024-02-02T00:00:00+00:00";
  cp.approval_phase = std::move(phase);
  cp.pending_mcp_call = runs::PendingMcpCall{"srv", "tool", {{"k", "v"}}};
  cp.loop_remaining = 2;
  cp.resume_at = runs::ResumePoint{"b", 3};
  return cp;
}

// The arguments go in for every phase but come out only for McpTool, while the loop counter of 2
// survives in each case. A phase made from the text "Before" is not taken for
// ApprovalPhase::Before, so it approves nothing.
TEST(ResumeStateTest, ByApprovalPhase) {
  const nlohmann::json args = {{"edited", true}};
  struct Case {
    std::optional<AnyApprovalPhase> phase;
    bool before;
    bool mcp;
    bool has_args;
  };
  const Case cases[] = {
      {ApprovalPhase::Before, true, false, false},
      // An approved MCP call counts as the node's before-approval too.
      {ApprovalPhase::McpTool, true, true, true},
      {ApprovalPhase::After, false, false, false},
      {AnyApprovalPhase::from_text("Before"), false, false, false},
      {std::nullopt, false, false, false},
  };
  for (const Case& c : cases) {
    const ResumeState s = resume_state_from_checkpoint(parked(c.phase), args);
    const std::string_view name = c.phase ? c.phase->text() : "-";
    EXPECT_EQ(s.before_approved, c.before) << name;
    EXPECT_EQ(s.mcp_approved, c.mcp) << name;
    EXPECT_EQ(s.mcp_arguments.has_value(), c.has_args) << name;
    EXPECT_EQ(s.loop_remaining, 2u);
  }
}

// The creation time comes from the stored run, or from the checkpoint's updated_at if there is no
// stored run or its time is empty. The task id comes from the request first, then from the stored
// run: "T-1" beats "T-9".
TEST(ResumeFromCheckpointTest, KeepsTheStoredCreationTimeAndTask) {
  WorkflowStreamRequest request;
  request.workflow_id = "wf";
  request.initial_input = "ignored";
  runs::WorkflowRun stored;
  stored.created_at = "2023-01-01T00:00:00+00:00";
  stored.task_id = "T-9";
  struct Case {
    std::optional<std::string> decision;
    std::optional<std::string> request_task;
    std::optional<runs::WorkflowRun> stored;
    std::string created;
    std::optional<std::string> task;
    RunStatus status;
  };
  runs::WorkflowRun without_time = stored;
  without_time.created_at.clear();
  const Case cases[] = {
      {std::nullopt, std::nullopt, stored, "2023-01-01T00:00:00+00:00", "T-9", RunStatus::Running},
      {std::nullopt, "T-1", stored, "2023-01-01T00:00:00+00:00", "T-1", RunStatus::Running},
      {"reject", std::nullopt, stored, "2023-01-01T00:00:00+00:00", "T-9", RunStatus::Failed},
      {std::nullopt, std::nullopt, std::nullopt, "2024-02-02T00:00:00+00:00", std::nullopt,
       RunStatus::Running},
      {std::nullopt, std::nullopt, without_time, "2024-02-02T00:00:00+00:00", "T-9",
       RunStatus::Running},
  };
  for (const Case& c : cases) {
    request.approval_decision = c.decision;
    request.task_id = c.request_task;
    const RunState state = resume_from_checkpoint(request, parked(ApprovalPhase::Before), c.stored);
    EXPECT_EQ(state.run.created_at, c.created);
    EXPECT_EQ(state.run.task_id, c.task);
    EXPECT_EQ(state.run.status, c.status);
    // The input comes from the checkpoint, so the request's "ignored" must not show up. This and
    // the checks below hold for the rejected case too.
    EXPECT_EQ(state.run.initial_input, "first input");
    EXPECT_EQ(state.run.has_checkpoint, true);
    EXPECT_EQ(state.step_index, 3u);
    EXPECT_EQ(state.run.steps.size(), 1u);
  }
}

TEST(ResumeFromCheckpointTest, EditsApplyUnlessRejected) {
  WorkflowStreamRequest request;
  request.workflow_id = "wf";
  // An empty edit is still an edit: it replaces "from checkpoint" with an empty text, which
  // differs from leaving the field unset.
  request.edited_output = "";
  request.edited_mcp_arguments = nlohmann::json{{"new", 1}};
  RunState going_on = resume_from_checkpoint(request, parked(ApprovalPhase::McpTool), std::nullopt);
  EXPECT_EQ(going_on.previous_output, "");
  EXPECT_EQ(going_on.resume.mcp_arguments, (nlohmann::json{{"new", 1}}));
  // Without edited arguments the pending call's own ones, {"k":"v"}, are used.
  request.edited_mcp_arguments.reset();
  going_on = resume_from_checkpoint(request, parked(ApprovalPhase::McpTool), std::nullopt);
  EXPECT_EQ(going_on.resume.mcp_arguments, (nlohmann::json{{"k", "v"}}));

  // edited_output is still set on the request, so the checkpoint's output in the result proves
  // that a rejection skips the edit. The resume state is a default one, with no approval carried
  // over.
  request.approval_decision = "reject";
  const RunState rejected = resume_from_checkpoint(request, parked(ApprovalPhase::McpTool), std::nullopt);
  EXPECT_EQ(rejected.previous_output, "from checkpoint");
  EXPECT_EQ(rejected.resume, ResumeState{});
}

}  // namespace

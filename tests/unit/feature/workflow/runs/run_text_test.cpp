#include "feature/workflow/runs/run_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/sizes.h"

namespace feature::workflow::runs {
namespace {

namespace codec = infra::codec;

WorkflowStepRun agent_step(std::string node, std::string input, std::optional<std::string> output) {
  return WorkflowStepRun{.node_id = std::move(node),
                         .agent_id = "writer",
                         .agent_name = "Writer ✍",
                         .status = StepStatus::Completed,
                         .input = std::move(input),
                         .output = std::move(output),
                         .started_at = "2024-05-01T12:00:00+00:00",
                         .completed_at = "2024-05-01T12:00:01.250+00:00"};
}

// Steps that exercise the writer: non-ASCII text, escapes and control characters, bytes that
// are not UTF-8 (written as U+FFFD), an output that is itself pretty JSON, empty and absent
// fields, a failed tool step with an error and no output.
std::vector<WorkflowStepRun> varied_steps() {
  WorkflowStepRun tool{.node_id = "n-tool",
                       .tool_id = "infographic.notebook_lm",
                       .tool_name = "Notebook",
                       .status = StepStatus::Failed,
                       .input = "",
                       .error = "boom: \"quoted\" \\ back\tslash"};
  WorkflowStepRun bare{.node_id = "", .status = StepStatus::AwaitingExternal, .input = ""};
  WorkflowStepRun odd_status{.node_id = "n-odd", .status = AnyStepStatus::from_text("later_kind"),
                             .input = "x"};
  return {
      agent_step("n1", "Résumé 日本語 🚀", "first line\nsecond line\r\n\u0001\u001f"),
      agent_step("n2", "{\n  \"nested\": [\n    {\"a\": 1}\n  ]\n}",
                 "{\n  \"outputs\": {\n    \"deep\": [1, 2.5, null, \"\\n\"]\n  }\n}"),
      tool,
      agent_step("n3", std::string("bad \xff\xfe bytes \xe2\x82"), std::string()),
      bare,
      odd_status,
      agent_step("n4", "", std::nullopt),
      // Too large to be kept: written anew from the step at every save.
      agent_step("n5", "long", std::string(100 * 1024, 'w') + "\u00e9\n"),
      agent_step("n6", "after the long one", "short"),
  };
}

WorkflowCheckpoint head(const std::vector<std::string>& order, bool extras) {
  WorkflowCheckpoint c;
  c.run_id = "0b6f2c1e-8d1a-4c55-9f1e-2d3c4b5a6978";
  c.workflow_id = "wf ✓";
  c.next_step_index = 7;
  c.initial_input = "start\n\"here\"";
  c.previous_output = "handed \"on\"\n";
  c.execution_order = order;
  c.status = RunStatus::AwaitingApproval;
  c.updated_at = "2024-05-01T12:00:02+00:00";
  if (extras) {
    c.active_node_id = "n4";
    c.approval_phase = ApprovalPhase::McpTool;
    c.pending_node_id = "n4";
    c.pending_mcp_call = PendingMcpCall{
        .server_id = "fs",
        .tool_name = "read",
        .arguments = nlohmann::json::parse(R"({"z":{"list":[[],{},[1,{"k":"v"}]]},"a":"é"})")};
    c.loop_remaining = 0;
    c.resume_at = ResumePoint{"n4", 6};
  }
  return c;
}

// The engine's save sequence: steps appended one by one, the newest one changed after a save
// (as a tool step rewrites its output), each save compared with the whole-record encoders.
TEST(RunTextTest, EverySaveOfAGrowingRunIsByteForByteTheWholeRecordsText) {
  struct Case {
    const char* name;
    std::vector<std::string> order;
    bool extras;
  };
  const std::vector<Case> cases = {
      {"no order, no extras", {}, false},
      {"order and every optional member", {"in", "n1", "n-tool", "n2 ✓", "n3", "", "out"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunText text(c.order);
    WorkflowCheckpoint checkpoint = head(c.order, c.extras);
    WorkflowRun run;
    run.id = checkpoint.run_id;
    run.workflow_id = checkpoint.workflow_id;
    run.status = RunStatus::Running;
    run.initial_input = checkpoint.initial_input;
    run.created_at = "2024-05-01T12:00:00+00:00";
    run.updated_at = "2024-05-01T12:00:00+00:00";
    if (c.extras) {
      run.task_id = "T-1";
      run.has_checkpoint = true;
    }
    auto expect_same = [&](const std::string& when) {
      SCOPED_TRACE(when);
      checkpoint.completed_steps = run.steps;
      WorkflowCheckpoint head = checkpoint;
      head.previous_output = "not read";
      EXPECT_EQ(text.checkpoint_text(head, run.steps, checkpoint.previous_output),
                codec::to_pretty(codec::encode_ordered(checkpoint)));
      EXPECT_EQ(text.row_text(run), codec::to_compact(codec::encode_ordered(run)));
    };
    expect_same("no step yet");
    for (WorkflowStepRun& step : varied_steps()) {
      run.steps.push_back(step);
      expect_same("appended " + step.node_id);
      run.steps.back().output = run.steps.back().output.value_or("") + "\n<!-- artifact: a.md -->";
      run.steps.back().status = StepStatus::Completed;
      expect_same("changed " + step.node_id);
    }
    run.steps.resize(2);
    expect_same("fewer steps than seen");
  }
}

// Steps whose compact text is of the sizes around the largest one kept (64 KiB), each made
// final by the step after it: every save is the whole records' text, byte for byte.
TEST(RunTextTest, StepsOfAnySizeAroundTheKeptOneSaveAsTheWholeRecord) {
  const std::size_t overhead = codec::encode_json_text(agent_step("n", "in", std::string())).size();
  for (std::size_t n : test_support::sizes_around({64 * 1024})) {
    SCOPED_TRACE(std::to_string(n) + " bytes of compact text");
    WorkflowCheckpoint checkpoint = head({"n", "next"}, false);
    WorkflowRun run;
    run.id = checkpoint.run_id;
    run.workflow_id = checkpoint.workflow_id;
    run.status = RunStatus::Running;
    run.created_at = run.updated_at = "2024-05-01T12:00:00+00:00";
    run.steps.push_back(agent_step("n", "in", test_support::patterned(n > overhead ? n - overhead : 0)));
    RunText text({"n", "next"});
    for (int save = 0; save < 3; ++save) {
      checkpoint.completed_steps = run.steps;
      EXPECT_EQ(text.checkpoint_text(checkpoint, run.steps, checkpoint.previous_output),
                codec::to_pretty(codec::encode_ordered(checkpoint)));
      EXPECT_EQ(text.row_text(run), codec::to_compact(codec::encode_ordered(run)));
      run.steps.push_back(agent_step("next", "more", "short " + std::to_string(save)));
    }
  }
}

}  // namespace
}  // namespace feature::workflow::runs

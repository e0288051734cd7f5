/*
 * Runs MCP agent steps against a fake stdio server started from the workspace's server file, with
 * the run's state in a real database and runs folder. SetUp leaves run "R" parked at step 1; a
 * test then sets the agent's target, builds the step and calls run_mcp_agent_step. That call only
 * returns an outcome: the tests that look at the parked state pass it on to handle_step_outcome,
 * which writes it. Some tests add a second thread that acts as an outside executor or as a host
 * that leaves, and it must be joined before its results are read.
 */
#include "feature/workflow/step/mcp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>

#include "feature/app_context.h"
#include "feature/workflow/delegation/delegation.h"
#include "feature/workflow/executor/step_outcome.h"
#include "feature/workflow/runs/checkpoint.h"
#include "feature/workflow/runs/live_runs.h"
#include "feature/workflow/runs/run_store.h"
#include "feature/workflow/step/mcp_step_fixture.h"
#include "infra/fs/file_io.h"
#include "support/fake_ollama.h"
#include "support/source_tree.h"
#include "support/temp_dir.h"
#include "support/test_stream.h"

namespace feature::workflow::step::mcp {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string kFake = test_support::source_dir() + "/tests/fakes/fake_mcp_stdio.py";

// A run parked at step 1 for an outside executor, then resumed: state.json still waits at the
// step while the direct call runs, and only the run's claim keeps the MCP server's completion
// from taking the step meanwhile.
class McpStepTest : public ::testing::Test, protected mcp_types::McpStepFixture {
 protected:
  // "ext" stands at index 1 of the order, which matches the step index in input() and the parked
  // next_step_index.
  McpStepTest() : McpStepFixture("ext", "ext-agent", {"first", "ext"}) {}

  // The fixture's fields are filled here but take effect only when input() copies them into a new
  // context and session, so a test may still change them first. The database row and the
  // checkpoint are written separately and must tell the same story: "first" is done and the run
  // waits for an external executor at step 1.
  void SetUp() override {
    runs_ = tmp_.path() / "runs";
    ws_ = tmp_.path() / "ws";
    agent_.system_prompt = "sys";
    agent_.execution_backend = "mcp";
    steps_ = {runs::WorkflowStepRun{.node_id = "first", .status = StepStatus::Completed, .input = "i", .output = "o"}};
    workspace_root_ = ws_.string();
    runs_dir_ = runs_;
    loop_remaining_ = 2;
    // The two-second delay keeps the tool call open long enough for the executor thread to try its
    // completion in the meantime.
    servers("[slow, --delay, '2', --log, '" + calls_log().string() + "']");

    runs::WorkflowRun run;
    run.id = "R";
    run.workflow_id = "wf";
    run.status = RunStatus::AwaitingExternal;
    run.initial_input = "in";
    run.steps = steps_;
    run.created_at = run.updated_at = "2026-01-01T00:00:00+00:00";
    ASSERT_TRUE(app_.runs().upsert_run(run).ok());
    runs::WorkflowCheckpoint parked;
    parked.run_id = "R";
    parked.workflow_id = "wf";
    // Step 0 is the completed "first", so the next one is 1, and its output "o" is the previous
    // output.
    parked.next_step_index = 1;
    parked.previous_output = "o";
    parked.completed_steps = steps_;
    parked.execution_order = order_;
    parked.status = RunStatus::AwaitingExternal;
    parked.updated_at = "t";
    ASSERT_TRUE(runs::write_checkpoint(app_.checkpoint_locks(), runs_, parked).ok());
  }

  // `args` is a YAML list with its brackets. The opening one is cut off by substr(1) and written
  // again before the script path, so "[slow, --delay, '2']" becomes "[<script>, slow, --delay,
  // '2']". The stream is a temporary that closes at the end of the statement, so the file is
  // complete before a step reads it. A second call replaces the file.
  void servers(const std::string& args) {
    fs::create_directories(ws_ / ".orvikflow");
    std::ofstream(ws_ / ".orvikflow" / "mcp-servers.yaml")
        << "servers:\n  fake:\n    transport: stdio\n    command: /usr/bin/python3\n    args: ["
        << kFake << ", " << args.substr(1);
  }

  // "o" repeats the output of the completed first step, as the parked checkpoint has it.
  McpStep input(const infra::CallContext& tx) { return step_input("o", 1, tx); }

  // Every line the fake server received, one per line.
  fs::path calls_log() const { return tmp_.path() / "calls.log"; }
  // Polled from the executor thread while the server may not have written its log yet, so a log
  // that can't be read counts as no call.
  bool call_received() const {
    std::error_code error;
    const std::optional<std::string> lines = infra::fs::read_file(calls_log(), error);
    return lines && lines->find("\"tools/call\"") != std::string::npos;
  }

  // The step's run, executing: claimed in the context's live runs, its session attached.
  McpStep executing_input(const infra::CallContext& tx) {
    // The claim is kept in live_ and lasts until that is reset. While it is held, a completion
    // from outside is refused.
    auto claimed = app_.live_runs().claim("R", runs_);
    EXPECT_TRUE(claimed.ok());
    live_ = std::move(*claimed);
    // input() replaces session_, so the claim can be attached only afterwards; attached earlier,
    // it would belong to a session that is then thrown away.
    McpStep step = input(tx);
    session_->attach(*live_);
    return step;
  }

  // Completes the step as an outside executor does, once the server has the direct call.
  std::thread executor_completes_during_the_call() {
    // The thread writes executor_answer_ without a lock, so the caller has to join it before
    // reading. It waits at most 6000 times 10 ms, about a minute, and then tries the completion
    // anyway, so a server that never gets the call makes the test fail and not hang.
    return std::thread([this] {
      for (int i = 0; i < 6000 && !call_received(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      executor_answer_.emplace(delegation::complete_delegated_step(app_, app_.mcp_state(), "R", 1,
                                                       "executor's answer", runs_, std::nullopt));
    });
  }

  // Call it only after the executor thread is joined. A failed ASSERT leaves this helper, not the
  // test that called it.
  void expect_executor_refused() {
    ASSERT_TRUE(executor_answer_);
    ASSERT_FALSE(executor_answer_->ok());
    EXPECT_EQ(executor_answer_->error().display(),
              "Invalid params: delegated step R:1 cannot be completed or failed while its run executes");
  }

  test_support::TempDir tmp_;
  fs::path runs_;
  fs::path ws_;
  // Holds the claim on the run; resetting it stands for the end of the run's stream.
  std::optional<runs::LiveRun> live_;
  std::optional<infra::Result<delegation::StepCompleteResult>> executor_answer_;
};

TEST_F(McpStepTest, AnExecutorIsRefusedWhileTheCallRunsAndTheToolsAnswerIsTheSteps) {
  agent_.mcp_target = feature::agent::McpTarget{"fake", "echo", 30};
  test_support::TestStream stream(64);
  // The run is claimed before the thread starts, so the executor meets a run that is already
  // executing.
  McpStep step_input = executing_input(stream.call());
  std::thread executor = executor_completes_during_the_call();
  auto step = run_mcp_agent_step(step_input);
  executor.join();
  ASSERT_TRUE(step.ok()) << step.error().display();
  EXPECT_EQ(step->run.status, StepStatus::Completed);
  ASSERT_TRUE(step->run.output);
  // The tool's answer is JSON that carries the run id it was sent. The executor's text is not
  // JSON, so parsing it would throw; this shows whose answer became the output.
  EXPECT_EQ(json::parse(*step->run.output)["runId"], "R");
  expect_executor_refused();
  EXPECT_FALSE(app_.mcp_state().get_task("R", 1)) << "the answered task is settled";
  // The index is still the 1 from SetUp: the refused executor did not move it, and this test does
  // not hand the outcome to handle_step_outcome.
  EXPECT_EQ((*runs::load_checkpoint(runs_, "R"))->next_step_index, 1u) << "nothing recorded beside it";
}

TEST_F(McpStepTest, AnExecutorRefusedDuringACallThatFailsCompletesTheStepOnceTheRunWaits) {
  // The target allows 2 while the server delays its answer by 30, so the call gives up and the
  // step falls back to waiting for an executor.
  agent_.mcp_target = feature::agent::McpTarget{"fake", "echo", 2};
  servers("[slow, --delay, '30', --log, '" + calls_log().string() + "']");
  test_support::TestStream stream(64);
  McpStep step_input = executing_input(stream.call());
  std::thread executor = executor_completes_during_the_call();
  auto step = run_mcp_agent_step(step_input);
  executor.join();
  ASSERT_TRUE(step.ok()) << step.error().display();
  EXPECT_EQ(step->run.status, StepStatus::AwaitingExternal);
  expect_executor_refused();
  // The refusal came while the call was open. Only now is the wait written, and the claim is still
  // held.
  ASSERT_TRUE(executor::handle_step_outcome(*session_, node_, std::move(*step)).ok());
  EXPECT_EQ((*runs::load_checkpoint(runs_, "R"))->status, RunStatus::AwaitingExternal);

  // The run's stream ends (its claim with it): now the executor's completion is recorded.
  session_.reset();
  // The session was attached to this claim, so it is dropped first. With the claim gone, the same
  // completion that was refused above is accepted.
  live_.reset();
  auto done = delegation::complete_delegated_step(app_, app_.mcp_state(), "R", 1, "executor's answer", runs_,
                                      std::nullopt);
  ASSERT_TRUE(done.ok()) << done.error().display();
  auto checkpoint = runs::load_checkpoint(runs_, "R");
  // Step 1 is done, so the index moves to 2, past the last of the two steps. The run is left
  // paused, with the executor's text as the output to go on from.
  EXPECT_EQ((*checkpoint)->next_step_index, 2u);
  EXPECT_EQ((*checkpoint)->status, RunStatus::Paused);
  EXPECT_EQ((*checkpoint)->previous_output, "executor's answer");
}

// The step saves nothing itself: the park it leads to saves the wait once, row and checkpoint.
TEST_F(McpStepTest, AFailedCallParksTheRunWithTheBudgetAndResumePoint) {
  // The workspace's server file names only "fake", so a call to "nowhere" fails without an answer
  // from a tool.
  agent_.mcp_target = feature::agent::McpTarget{"nowhere", "echo", 1};
  test_support::TestStream stream(64);
  auto step = run_mcp_agent_step(input(stream.call()));
  ASSERT_TRUE(step.ok()) << step.error().display();
  EXPECT_EQ(step->run.status, StepStatus::AwaitingExternal);
  // SetUp's checkpoint has no resume point, while the park below writes one. Finding none here
  // shows that the step itself left the file alone.
  EXPECT_EQ((*runs::load_checkpoint(runs_, "R"))->resume_at, std::nullopt) << "the step wrote a checkpoint";
  ASSERT_TRUE(executor::handle_step_outcome(*session_, node_, std::move(*step)).ok());

  auto checkpoint = runs::load_checkpoint(runs_, "R");
  ASSERT_TRUE(checkpoint.ok() && checkpoint->has_value());
  const runs::WorkflowCheckpoint& c = **checkpoint;
  EXPECT_EQ(c.status, RunStatus::AwaitingExternal);
  EXPECT_EQ(c.next_step_index, 1u);
  EXPECT_EQ(c.pending_node_id, "ext");
  EXPECT_EQ(c.active_node_id, "ext");
  // The 2 comes from loop_remaining_ in SetUp and has to pass through the resume state and the
  // session into the checkpoint, or a resumed loop would lose count.
  EXPECT_EQ(c.loop_remaining, 2u);
  EXPECT_EQ(c.resume_at, (runs::ResumePoint{"ext", 1}));
  EXPECT_EQ(c.completed_steps, steps_);
  // Both fields belong to waits for an approval; a wait for an executor must leave them empty.
  EXPECT_FALSE(c.approval_phase || c.pending_mcp_call);
  auto row = app_.runs().get_run("R");
  ASSERT_TRUE(row.ok() && row->has_value());
  EXPECT_EQ((*row)->status, RunStatus::AwaitingExternal);
  // The step's line, then the park's, then the done line.
  std::vector<std::string> waits;
  std::string end;
  // Reads what is already in the stream and stops at the first poll without a chunk.
  for (auto poll = stream.receiver().try_receive();
       poll.kind == infra::stream::ChunkReceiver::Kind::Chunk; poll = stream.receiver().try_receive()) {
    const json line = json::parse(poll.chunk);
    // The defaults let lines without these keys pass, since the stream carries several kinds of
    // line.
    if (line.value("stage", "") == "awaiting_external") waits.push_back(line.value("detail", ""));
    if (line.value("done", false)) end = line.value("status", "");
  }
  EXPECT_EQ(waits, (std::vector<std::string>{std::string(mcp_types::kAwaitingExternalDetail),
                                             "Waiting for external MCP executor"}));
  EXPECT_EQ(end, "awaiting_external");
  // The step stays registered for an executor.
  auto task = app_.mcp_state().get_task("R", 1);
  ASSERT_TRUE(task);
  // Unlike an answered call, which settles its task, a failed one leaves it pending, so that an
  // executor can still complete it.
  EXPECT_EQ(task->status, TaskStatus::Pending);
}

// The fixture sets no mcp_target, and this test leaves it so.
TEST_F(McpStepTest, AMissingTargetFailsBeforeAnyEvent) {
  test_support::TestStream stream(64);
  auto step = run_mcp_agent_step(input(stream.call()));
  ASSERT_FALSE(step.ok());
  EXPECT_EQ(step.error().display(), "Invalid params: mcp agent missing mcpTarget");
  stream.close_sender();
  // The target is checked before the step is registered, so no task is left behind for an executor
  // to pick up.
  EXPECT_FALSE(app_.mcp_state().get_task("R", 1));
}

// Which call runs, and whether the step parks, by target, policy and the approval on resume.
TEST_F(McpStepTest, ApprovalJudgesAndCoversTheToolThatRuns) {
  // Replaces SetUp's server arguments with a set that has no delay, as nothing here has to happen
  // during the call.
  servers("[--log, '" + (tmp_.path() / "calls.log").string() + "']");
  struct Case {
    const char* name;
    std::optional<std::string> tool;
    std::optional<std::string> policy;
    std::optional<runs::PendingMcpCall> approved;
    StepStatus status;
    std::string output_or_tool;  // the answer, or the approval record's toolName
  };
  // The approved arguments name the repo "x", so an output of "deleted x" shows that they reached
  // the tool.
  const runs::PendingMcpCall delete_call{"fake", "delete_repo", json{{"repo", "x"}}};
  // With no tool named, the server's first tool, delete_repo, is the one judged and called.
  // Without a policy the tool's name decides: delete_repo asks, echo runs. The policy "none" skips
  // the question. An approval counts only if both server and tool match; otherwise the step asks
  // again, about the tool it would really run.
  const Case cases[] = {
      {"first_tool_judged_by_its_name", std::nullopt, std::nullopt, std::nullopt,
       StepStatus::AwaitingMcpApproval, "delete_repo"},
      {"no_policy_calls_the_first_tool", std::nullopt, "none", std::nullopt, StepStatus::Completed,
       "deleted <none>"},
      {"approved_first_tool_called_by_name", std::nullopt, std::nullopt, delete_call,
       StepStatus::Completed, "deleted x"},
      {"approval_of_another_tool_asks_again", "delete_other", std::nullopt, delete_call,
       StepStatus::AwaitingMcpApproval, "delete_other"},
      {"approval_on_another_server_asks_again", "delete_repo", std::nullopt,
       runs::PendingMcpCall{"elsewhere", "delete_repo", json::object()}, StepStatus::AwaitingMcpApproval,
       "delete_repo"},
      {"harmless_named_tool_runs", "echo", std::nullopt, std::nullopt, StepStatus::Completed, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    agent_.mcp_target = feature::agent::McpTarget{"fake", c.tool, 30};
    agent_.mcp_approval = c.policy;
    // The fixture is shared by the cases, so an approval left from the case before would let the
    // next one through.
    resume_ = {};
    if (c.approved) {
      resume_.mcp_approved = true;
      resume_.pending_mcp_call = c.approved;
      // The approved call serves two ends: pending_mcp_call is matched against the target,
      // mcp_arguments are what is sent.
      resume_.mcp_arguments = c.approved->arguments;
    }
    // An unset policy compares unequal to "none", so only that case gets arguments without an
    // approval.
    if (c.policy == "none") resume_.mcp_arguments = json{{"repo", "<none>"}};
    test_support::TestStream stream(64);
    auto step = run_mcp_agent_step(input(stream.call()));
    ASSERT_TRUE(step.ok()) << step.error().display();
    EXPECT_EQ(step->run.status, c.status);
    if (c.status == StepStatus::AwaitingMcpApproval) {
      // While it waits for approval, the step run carries the approval record as JSON text in its
      // input.
      const json record = json::parse(step->run.input);
      EXPECT_EQ(record["toolName"], c.output_or_tool);
      EXPECT_EQ(record["serverId"], "fake");
      EXPECT_EQ(record["phase"], "mcp_tool");
      // The call to approve travels typed beside the record shown.
      ASSERT_TRUE(step->pending_mcp_call);
      EXPECT_EQ(*step->pending_mcp_call,
                (runs::PendingMcpCall{"fake", c.output_or_tool, record["arguments"]}));
    } else if (!c.output_or_tool.empty()) {
      // The echo case leaves its expected text empty and is checked by status alone.
      EXPECT_EQ(step->run.output, c.output_or_tool);
    }
  }
}

// The checkpoint a run parked for an MCP tool approval leaves, byte for byte but for its time:
// what a resume reads back, and what earlier versions wrote.
TEST_F(McpStepTest, AnApprovalParksWithTheCheckpointItAlwaysWrote) {
  agent_.mcp_target = feature::agent::McpTarget{"fake", "delete_repo", 30};
  // These values are hard to write the same way twice: text beyond ASCII, quotes and control
  // characters, a byte that is not UTF-8, floats with whole values, the largest unsigned 64-bit
  // number, NaN, empty containers and keys out of order. The literal "a\xFF" "b" is split because
  // a hex escape takes every hex digit after it, and b is one.
  resume_.mcp_arguments =
      json{{"text", "caf\xC3\xA9 \xF0\x9F\x98\x80 \"q\" \\ \t\x01"}, {"notUtf8", "a\xFF" "b"},
           {"f", 100.0}, {"e", 1e20}, {"x", 0.1}, {"big", 18446744073709551615ull}, {"neg", -3},
           {"nan", std::nan("")}, {"list", json::array({true, nullptr, json::object(), json::array()})},
           {"nested", {{"b", 1}, {"a", "2"}}}};
  test_support::TestStream stream(64);
  McpStep step_input = input(stream.call());
  auto step = run_mcp_agent_step(step_input);
  ASSERT_TRUE(step.ok()) << step.error().display();
  ASSERT_EQ(step->run.status, StepStatus::AwaitingMcpApproval);
  // Works on session_, which step_input created for this same step, and writes the state file read
  // below.
  ASSERT_TRUE(executor::handle_step_outcome(*session_, node_, std::move(*step)).ok());

  std::error_code error;
  std::optional<std::string> text = infra::fs::read_file(runs::state_path(runs_, "R"), error);
  ASSERT_TRUE(text) << error.message();
  // The space after the colon is part of the indented JSON form; without it the key would not be
  // found.
  const std::string key = "\"updatedAt\": \"";
  const std::size_t at = text->find(key);
  ASSERT_NE(at, std::string::npos);
  const std::size_t from = at + key.size();
  // Replaces only what stands between the quotes: "updatedAt": "2026-…" becomes "updatedAt":
  // "<time>". The time changes with each run of the test and would break the comparison.
  text->replace(from, text->find('"', from) - from, "<time>");
  const auto fixture = infra::fs::read_file(
      fs::path(test_support::fixtures_dir()) / "workflow" / "mcp_approval_state.json", error);
  ASSERT_TRUE(fixture) << error.message();
  EXPECT_EQ(*text, *fixture);
}

// The host leaving ends the prompts' request for the agent's lessons, as it ends the tool
// call: the step does not wait on a model server that does not answer.
TEST_F(McpStepTest, TheHostLeavingEndsTheLessonsRequest) {
  testing_support::FakeOllama ollama;
  // The hang of 20 seconds is longer than the 10 allowed below, so a step that waits it out fails
  // the test.
  ollama.set_route("/api/embeddings", {{"hang", true}, {"hang_seconds", 20}, {"log_leave", true}});
  agent_.mcp_target = feature::agent::McpTarget{"fake", "echo", 30};
  test_support::TestStream stream(64);
  McpStep step_input = input(stream.call());
  // Has to follow input(), which builds ctx_ anew and would discard an address set before.
  ctx_->endpoints.local_base = ollama.base_url();
  // Waits for the embedding request to arrive, so that the cancel lands in the middle of it. After
  // 500 times 10 ms, about 5 seconds, it cancels regardless. It uses the test's locals by
  // reference and is joined before they go.
  std::thread host([&] {
    for (int i = 0; i < 500 && ollama.requests_to("/api/embeddings").empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stream.cancel();
  });
  const auto started = std::chrono::steady_clock::now();
  auto step = run_mcp_agent_step(step_input);
  const auto took = std::chrono::steady_clock::now() - started;
  host.join();
  // Ten seconds leave room for the host's wait of up to 5 and stay well under the hang of 20.
  EXPECT_LT(took, std::chrono::seconds(10));
  ASSERT_FALSE(step.ok());
  EXPECT_EQ(step.error().display(), "Internal error: channel closed");
  bool left = false;
  // The server may notice the closed connection a little after the step returns, so its log is
  // polled for up to 5 seconds. Entries that are plain requests have no "event" and are passed
  // over.
  for (int i = 0; i < 50 && !left; ++i) {
    for (const json& entry : ollama.requests()) left = left || entry.value("event", "") == "client left";
    if (!left) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(left) << "the embedding request was not ended";
}

}  // namespace
}  // namespace feature::workflow::step::mcp

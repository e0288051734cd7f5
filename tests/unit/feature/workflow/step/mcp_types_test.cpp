/*
 * Checks the building blocks of an MCP step one at a time, without calling a server: the tool's
 * arguments, the name the policy judges, the approval record, the step run, the stage event and
 * the trace. Each call of input() makes a new context and session from the fixture's fields. A
 * test therefore changes a field first and asks for the step afterwards.
 */
#include "feature/workflow/step/mcp_types.h"

#include <gtest/gtest.h>

#include "feature/workflow/runs/trace.h"
#include "feature/workflow/step/mcp_step_fixture.h"
#include "support/temp_dir.h"

namespace feature::workflow::step::mcp_types {
namespace {

using nlohmann::json;

class McpTypesTest : public ::testing::Test, protected McpStepFixture {
 protected:
  McpTypesTest() : McpStepFixture("n2", "ext", {"a", "n2"}) {}
  // The index 2 and the fixture's run "R" are what the expected stepIndex and contextUri below are
  // made of.
  McpStep input() { return step_input("prev", 2); }
};

TEST_F(McpTypesTest, ToolArgumentsBuiltOrApprovedWhole) {
  // With no workspace set, the key is still sent, with null as its value.
  EXPECT_EQ(mcp_tool_args(input(), "user", "system"),
            (json{{"prompt", "user"},
                  {"systemPrompt", "system"},
                  {"workspaceRoot", nullptr},
                  {"runId", "R"},
                  {"stepIndex", 2},
                  {"contextUri", "orvik://runs/R/steps/2/context"}}));
  // The JSON library compares numbers by value, so a signed 2 would pass the check above; the type
  // needs a check of its own.
  EXPECT_TRUE(mcp_tool_args(input(), "u", "s")["stepIndex"].is_number_unsigned());

  workspace_root_ = "/ws";
  EXPECT_EQ(mcp_tool_args(input(), "u", "s")["workspaceRoot"], "/ws");

  // Approved arguments replace the built ones whole, whatever their type.
  for (const json& approved : {json{{"repo", "x"}}, json::array({1}), json("text"), json()}) {
    // The last value is JSON null. It counts as approved arguments too and must not be taken for
    // having none.
    resume_.mcp_arguments = approved;
    EXPECT_EQ(mcp_tool_args(input(), "u", "s"), approved);
  }
}

TEST_F(McpTypesTest, PolicyToolNameAndApprovalRecord) {
  // A missing tool name and an empty one are judged alike, as "default".
  const std::pair<std::optional<std::string>, std::string> names[] = {
      {std::nullopt, "default"}, {"", "default"}, {"delete_file", "delete_file"}};
  for (const auto& [tool, expected] : names) {
    EXPECT_EQ(policy_tool_name({"srv", tool, std::nullopt}), expected);
  }
  // Compared as text, so the compact form and the sorted keys are part of what is expected.
  EXPECT_EQ(approval_record(input(), {"srv", "delete_repo", json{{"repo", "x"}}}),
            R"({"agentName":"External","arguments":{"repo":"x"},"phase":"mcp_tool",)"
            R"("serverId":"srv","toolName":"delete_repo"})");
}

TEST_F(McpTypesTest, StepRunAndStageEventCarryTheStep) {
  const runs::WorkflowStepRun run = mcp_step_run(input(), StepStatus::Completed, "user", "answer", "t0");
  EXPECT_EQ(run.node_id, "n2");
  EXPECT_EQ(run.agent_id, "ext");
  EXPECT_EQ(run.agent_name, "External");
  EXPECT_FALSE(run.tool_id || run.tool_name || run.error);
  EXPECT_EQ(run.status, StepStatus::Completed);
  EXPECT_EQ(run.input, "user");
  EXPECT_EQ(run.output, "answer");
  EXPECT_EQ(run.started_at, "t0");
  // No argument supplies the completion time, so only its presence can be checked.
  ASSERT_TRUE(run.completed_at);

  // The event keeps its own key order, unlike the sorted approval record, and ends with a newline.
  // The three escaped bytes are a dash in UTF-8.
  EXPECT_EQ(progress::stage_line(step_stage_event(progress::Stage::AwaitingExternal, input(),
                                        std::string(kAwaitingExternalDetail), std::nullopt)),
            "{\"stage\":\"awaiting_external\",\"runId\":\"R\",\"workflowId\":\"wf\","
            "\"stepIndex\":2,\"nodeId\":\"n2\",\"agentName\":\"External\",\"detail\":"
            "\"awaiting external MCP executor \xE2\x80\x94 use workflow_step_complete via MCP\"}\n");
}

TEST_F(McpTypesTest, TracesWithAndWithoutTheCall) {
  test_support::TempDir tmp;
  runs_dir_ = tmp.path();
  // Taken after runs_dir_ is set, since the context receives the folder when it is built.
  const McpStep with_folder = input();
  std::filesystem::create_directories(tmp.path() / "R");
  log_mcp_trace(with_folder, "echo", "sys", "user", std::nullopt);
  log_mcp_trace(with_folder, "echo", "sys", "user",
                std::pair{std::string_view("srv"), std::string_view("the answer")});
  auto trace = runs::read_run_trace(tmp.path(), "R");
  ASSERT_TRUE(trace.ok()) << trace.error().message();
  const json actions = json::parse(trace->actions.text);
  ASSERT_EQ(actions.size(), 2u);
  // Each action's detail is itself JSON stored as a string, so it is parsed a second time.
  const json first = json::parse(actions[0]["detail"].get<std::string>());
  const json second = json::parse(actions[1]["detail"].get<std::string>());
  EXPECT_EQ(actions[0]["stage"], "step_prompt");
  EXPECT_EQ(first["backend"], "mcp");
  EXPECT_EQ(first["model"], "echo");
  // The server, tool and answer belong to the optional pair; a trace without the pair must not
  // name a server.
  EXPECT_FALSE(first.contains("mcpServerId"));
  EXPECT_EQ(second["mcpServerId"], "srv");
  EXPECT_EQ(second["toolName"], "echo");
  EXPECT_EQ(second["mcpResponse"], "the answer");

  // Without a runs folder nothing is written, and nothing fails.
  runs_dir_.reset();
  // A new input() is needed for the context to lose the folder; returning without an exception is
  // the whole check.
  log_mcp_trace(input(), "echo", "sys", "user", std::nullopt);
}

}  // namespace
}  // namespace feature::workflow::step::mcp_types

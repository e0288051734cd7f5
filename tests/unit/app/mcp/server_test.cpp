/*
 * Tests the MCP server in process, from single tools, prompts and resources up to whole JSON-RPC
 * messages. The fixture builds a server on a new app context for each test; a test usually stores
 * a waiting run, registers a delegated task in the context's table, and then looks at that task
 * through the server. Errors pass through to_mcp_error before they are compared, so codes and
 * messages are checked as a peer gets them. Table-driven suites cover the refusals, and the last
 * tests send requests through handle and compare the written bytes.
 */
#include "app/mcp/server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "feature/app_context.h"
#include "feature/workflow/delegation/delegated_task_fixture.h"
#include "feature/workflow/runs/checkpoint.h"
#include "feature/workflow/runs/run_store.h"
#include "infra/codec/json_writer.h"
#include "support/app_context.h"
#include "support/source_tree.h"
#include "support/temp_dir.h"

namespace app::mcp {
namespace {

namespace fs = std::filesystem;
namespace wf = feature::workflow;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using feature::workflow::testing::pending_task;

// The MCP error answer a failed call becomes.
struct McpAnswer {
  std::int64_t code = 0;
  std::string message;
  // Defaulted equality lets one EXPECT_EQ compare code and message together, as the prompt and
  // resource tests do.
  bool operator==(const McpAnswer&) const = default;
};

// Goes through to_mcp_error instead of reading the AppError, because the mapping to a code and a
// message is itself part of what the tests check.
McpAnswer answer_of(const AppError& error) {
  jsonrpc::ErrorObject e = to_mcp_error(error);
  return {e.code, std::move(e.message)};
}

// GoogleTest constructs a new fixture object for every test and every table case, so tasks
// registered or finished in one do not show up in another test's context.
class McpServerTest : public ::testing::Test {
 protected:
  // The server is created here because it needs ctx_, which its member initialiser has already
  // filled by the time SetUp runs.
  void SetUp() override { server_ = std::make_unique<OrvikMcpServer>(ctx_); }

  // Gives tests the task table of the same context the server was built on, so a task registered
  // here can be claimed, completed or read through server_.
  McpRuntimeState& table() { return ctx_->mcp_state(); }

  // The text of a successful tool call; fails the test otherwise.
  std::string call_text(std::string_view tool, const Value& arguments) {
    // ASSERT macros cannot be used in a function that returns a value, so a failed call is
    // recorded with ADD_FAILURE and an empty string goes back. The test then carries on, and its
    // own comparison usually fails as well.
    auto result = server_->call_tool(tool, arguments);
    if (!result.ok()) {
      const McpAnswer e = answer_of(result.error());
      ADD_FAILURE() << tool << ": " << e.code << " " << e.message;
      return {};
    }
    const Value& value = *result;
    EXPECT_EQ(value["content"].size(), 1u);
    EXPECT_EQ(value["content"][0]["type"], "text");
    // Success is marked by the absence of isError: contains would be true for "isError": false
    // too, so a server that spelled it out would fail here.
    EXPECT_FALSE(value.contains("isError"));
    return value["content"][0]["text"].get<std::string>();
  }

  // The counterpart of call_text: an unexpected success is recorded with the answer's JSON, and
  // the returned code 0 with an empty message then fails the caller's comparison.
  McpAnswer call_error(std::string_view tool, const Value& arguments) {
    auto result = server_->call_tool(tool, arguments);
    if (!result.ok()) return answer_of(result.error());
    ADD_FAILURE() << tool << " succeeded: " << codec::to_compact(*result);
    return {};
  }

  // A run stored as waiting for an outside executor.
  void store_waiting_run(const std::string& id = "run-1") {
    wf::runs::WorkflowRun run;
    run.id = id;
    run.workflow_id = "wf";
    // Every test that registers a task stores its run in this state first, under the same run id,
    // so the stored run and the task table agree that a step is waiting.
    run.status = wf::RunStatus::AwaitingExternal;
    run.initial_input = "the report";
    // Only a finished step for node n2 is stored. The step being waited for is not in this list;
    // it lives in the task table.
    run.steps = {wf::runs::WorkflowStepRun{.node_id = "n2", .status = wf::StepStatus::Completed, .input = "i"}};
    run.created_at = "2025-01-01T09:00:00+00:00";
    run.updated_at = "2025-01-01T10:00:00+00:00";
    // ASSERT_TRUE returns from this helper only, not from the test that called it, so after a
    // failed store the test still runs on without its run.
    ASSERT_TRUE(ctx_->runs().upsert_run(run).ok());
  }

  test_support::TempDir dir_;
  std::shared_ptr<AppContext> ctx_ = test_support::make_app_context();
  // Declared after ctx_ and therefore destroyed before it, since members go in reverse order of
  // declaration.
  std::unique_ptr<OrvikMcpServer> server_;
};

// ---- schemas and the tool list ----

TEST(ToolInputSchema, IsTheRecordsSchemaByteForByte) {
  // Compared as text, so key order counts too. Optional fields take the type pair string and null
  // with a null default, and with no required field at all the "required" key is left out.
  EXPECT_EQ(codec::to_compact(tool_input_schema<AgentListToolParams>()),
            R"({"$schema":"https://json-schema.org/draft/2020-12/schema","title":"AgentListToolParams",)"
            R"("type":"object","properties":{"workspaceRoot":{"type":["string","null"],"default":null},)"
            R"("agentsDir":{"type":["string","null"],"default":null},)"
            R"("bundledAgentsDir":{"type":["string","null"],"default":null}}})");
  EXPECT_EQ(codec::to_compact(tool_input_schema<WorkflowRunGetToolParams>()),
            R"({"$schema":"https://json-schema.org/draft/2020-12/schema","title":"WorkflowRunGetToolParams",)"
            R"("type":"object","properties":{"id":{"type":"string"}},"required":["id"]})");
  // An unsigned index appears as an integer with format "uint" and minimum 0. runsDir is optional,
  // so "required" names three of the four properties, in the order of the properties.
  EXPECT_EQ(codec::to_compact(tool_input_schema<WorkflowStepCompleteParams>()),
            R"({"$schema":"https://json-schema.org/draft/2020-12/schema","title":"WorkflowStepCompleteParams",)"
            R"("type":"object","properties":{"runId":{"type":"string"},)"
            R"("stepIndex":{"type":"integer","format":"uint","minimum":0},"output":{"type":"string"},)"
            R"("runsDir":{"type":["string","null"],"default":null}},"required":["runId","stepIndex","output"]})");
  // For these tools only part of the schema is compared; the recorded tool list below covers their
  // schemas in full.
  EXPECT_EQ(codec::to_compact(tool_input_schema<WorkflowStepClaimParams>()["required"]), R"(["runId","stepIndex"])");
  EXPECT_EQ(codec::to_compact(tool_input_schema<WorkflowStepFailParams>()["required"]),
            R"(["runId","stepIndex","error"])");
  EXPECT_EQ(codec::to_compact(tool_input_schema<AgentGetToolParams>()["required"]), R"(["id"])");
  EXPECT_EQ(codec::to_compact(tool_input_schema<WorkflowGetToolParams>()["properties"]),
            R"({"id":{"type":"string"},"workspaceRoot":{"type":["string","null"],"default":null},)"
            R"("workflowsDir":{"type":["string","null"],"default":null},)"
            R"("bundledWorkflowsDir":{"type":["string","null"],"default":null}})");
}

// The whole tools/list answer as the tools' clients have it: names, descriptions and every
// input schema, byte for byte.
TEST_F(McpServerTest, ToolListIsTheRecordedAnswerByteForByte) {
  std::string recorded = test_support::read_text(
      fs::path(test_support::fixtures_dir()) / "app" / "mcp" / "tools_list.json");
  // Must come before back(), which is undefined on an empty string. It also stops the test with a
  // clear failure when the recording could not be read.
  ASSERT_FALSE(recorded.empty());
  // Drops the newline that ends the text file, since to_compact writes none; just one is removed,
  // so further blank lines would show up as a difference.
  if (recorded.back() == '\n') recorded.pop_back();
  EXPECT_EQ(codec::to_compact(server_->list_tools()), recorded);
}

TEST_F(McpServerTest, ListsTheSevenToolsByName) {
  Value tools = server_->list_tools()["tools"];
  std::vector<std::string> names;
  for (const auto& t : tools) {
    names.push_back(t["name"]);
    // Exactly three members are allowed, so adding another one to a tool's entry fails here even
    // if the three known ones stay right.
    EXPECT_EQ(t.size(), 3u) << t;  // name, description, inputSchema
  }
  // ElementsAre checks order as well as membership. The names are in alphabetical order, and the
  // indexes 6 and 1 used below depend on it.
  EXPECT_THAT(names, ::testing::ElementsAre("agent_get", "agent_list", "workflow_get", "workflow_run_get",
                                            "workflow_step_claim", "workflow_step_complete",
                                            "workflow_step_fail"));
  EXPECT_EQ(tools[6]["description"], "Report failure of a delegated MCP workflow step");
  EXPECT_EQ(tools[1]["inputSchema"], tool_input_schema<AgentListToolParams>());
  EXPECT_TRUE(server_->get_tool("agent_list"));
  // The lookup needs the exact name: one extra letter after a real tool's name finds nothing.
  EXPECT_FALSE(server_->get_tool("agent_lists"));
}

// ---- tool errors ----

struct ToolErrorCase {
  const char* tool;
  // JSON text that the test parses, so "null" stands for a JSON null passed as the arguments,
  // which differs from the empty object "{}".
  const char* arguments;
  std::int64_t code;
  const char* message;  // the whole message, or its start when it ends with "..."
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the case
// type. A failing case is then named by its tool and arguments instead of by raw bytes.
void PrintTo(const ToolErrorCase& c, std::ostream* os) { *os << c.tool << " " << c.arguments; }

// Joins the server fixture with the table parameter, so every row below runs as a test of its own
// with a new server and context.
class ToolErrors : public McpServerTest, public ::testing::WithParamInterface<ToolErrorCase> {};

TEST_P(ToolErrors, MapToTheirCodeAndMessage) {
  const auto& c = GetParam();
  // If the tool succeeds after all, call_error has recorded that already, and the comparisons
  // below fail on code 0.
  McpAnswer e = call_error(c.tool, Value::parse(c.arguments));
  EXPECT_EQ(e.code, c.code);
  std::string want = c.message;
  // A trailing "..." marks a prefix. For example, "failed to deserialize parameters: ..." has 37
  // characters, so its first 34 are compared and the rest of the real message is left open.
  if (want.ends_with("...")) {
    EXPECT_THAT(e.message, StartsWith(want.substr(0, want.size() - 3)));
  } else {
    EXPECT_EQ(e.message, want);
  }
}

// The rows fix which code belongs to which fault. An unknown tool, arguments that do not decode
// and an agent or workflow that is not found give -32602; an unsafe id and a missing task give
// -32603 with the text "Invalid params:" in front. Null arguments act like an empty object and so
// miss `id`, while an array is refused as a sequence. The id " nobody " comes back with its
// spaces, which shows that it is not trimmed in the message.
INSTANTIATE_TEST_SUITE_P(
    Table, ToolErrors,
    ::testing::Values(
        ToolErrorCase{"agent_delete", "{}", -32602, "tool not found"},
        ToolErrorCase{"agent_get", "{}", -32602, "failed to deserialize parameters: missing field `id`"},
        ToolErrorCase{"agent_get", "null", -32602, "failed to deserialize parameters: missing field `id`"},
        ToolErrorCase{"agent_get", R"({"id":5})", -32602, "failed to deserialize parameters: invalid type: integer `5`..."},
        ToolErrorCase{"agent_get", R"(["x"])", -32602, "failed to deserialize parameters: invalid type: sequence..."},
        ToolErrorCase{"workflow_step_claim", R"({"runId":"r","stepIndex":"2"})", -32602,
                      "failed to deserialize parameters: invalid type: string \"2\"..."},
        ToolErrorCase{"workflow_step_claim", R"({"runId":"r","stepIndex":-1})", -32602,
                      "failed to deserialize parameters: ..."},
        ToolErrorCase{"workflow_step_claim", R"({"runId":"r","stepIndex":1.5})", -32602,
                      "failed to deserialize parameters: ..."},
        ToolErrorCase{"workflow_step_complete", R"({"runId":"r","stepIndex":1,"output":null})", -32602,
                      "failed to deserialize parameters: ..."},
        ToolErrorCase{"agent_get", R"({"id":"../x"})", -32603, "Invalid params: unsafe agent id: ../x"},
        ToolErrorCase{"agent_get", R"({"id":"a/b"})", -32603, "Invalid params: unsafe agent id: a/b"},
        ToolErrorCase{"agent_get", R"({"id":" nobody "})", -32602, "agent not found:  nobody "},
        ToolErrorCase{"workflow_get", R"({"id":"nothing"})", -32602, "workflow not found: nothing"},
        ToolErrorCase{"workflow_step_claim", R"({"runId":"run-1","stepIndex":9})", -32603,
                      "Invalid params: mcp task not found: run-1:9"},
        ToolErrorCase{"workflow_step_complete", R"({"runId":"run-1","stepIndex":9,"output":"x"})", -32603,
                      "Invalid params: mcp task not found: run-1:9"},
        ToolErrorCase{"workflow_step_fail", R"({"runId":"run-1","stepIndex":9,"error":"x"})", -32603,
                      "Invalid params: mcp task not found: run-1:9"}));

TEST_F(McpServerTest, ReadToolsAnswerWithoutFolders) {
  // With no folders given there is nothing to list, and that is a success with an empty array, not
  // an error.
  EXPECT_EQ(call_text("agent_list", Value::object()), "[]");
  EXPECT_EQ(call_text("agent_list", nullptr), "[]");
  // Unknown keys are passed over, and an optional key set to null counts as one left out.
  EXPECT_EQ(call_text("agent_list", Value::parse(R"({"unknown":1,"agentsDir":null})")), "[]");
  // A run that does not exist is a successful answer with the text "null", unlike an unknown agent
  // or workflow, which the table above expects as an error.
  EXPECT_EQ(call_text("workflow_run_get", Value::parse(R"({"id":"nope"})")), "null");
}

TEST_F(McpServerTest, RunIsCompactAndAgentsArePretty) {
  store_waiting_run();
  const std::string run = call_text("workflow_run_get", Value::parse(R"({"id":"run-1"})"));
  EXPECT_THAT(run, StartsWith(R"({"id":"run-1","workflowId":"wf","status":"awaiting_external",)"));
  // Together with the prefix above, which has no spaces after its colons, this shows the compact
  // form; the agent answers below are indented.
  EXPECT_EQ(run.find('\n'), std::string::npos);

  // Both files use the id "a" but differ in name and model, so the answer shows which folder won.
  dir_.write("agents/a.agent.yaml", "id: a\nname: Zed\nsystemPrompt: p\nmodel: m\n");
  dir_.write("ws/.orvikflow/agents/a.agent.yaml", "id: a\nname: Alpha\nsystemPrompt: p\nmodel: m2\n");
  Value args = Value::object();
  args["agentsDir"] = (dir_.path() / "agents").string();
  args["workspaceRoot"] = (dir_.path() / "ws").string();
  // The workspace's agent replaces the one from agentsDir: one entry remains, with "Alpha" and
  // "m2" and no trace of "Zed". The list leaves the system prompt out.
  EXPECT_EQ(call_text("agent_list", args),
            "[\n  {\n    \"id\": \"a\",\n    \"name\": \"Alpha\",\n    \"model\": \"m2\"\n  }\n]");
  // Reuses the same two folders, so agent_get has to settle the duplicate id in the same way as
  // agent_list did.
  args["id"] = "a";
  EXPECT_THAT(call_text("agent_get", args), StartsWith("{\n  \"id\": \"a\",\n  \"name\": \"Alpha\",\n"));
}

// ---- delegated steps ----

TEST_F(McpServerTest, ClaimWithoutClaimantRecordsTheExternalExecutor) {
  store_waiting_run();
  table().register_task(pending_task());
  // The null claimedBy counts as no claimant, so the answer below names the default
  // "external-executor".
  Value args = Value::parse(R"({"runId":"run-1","stepIndex":3,"claimedBy":null})");
  const std::string text = call_text("workflow_step_claim", args);
  auto answer = Value::parse(text);
  // The whole task is answered, with all its keys, and not only the fields that the claim changed.
  EXPECT_EQ(answer.size(), 15u);
  EXPECT_EQ(answer["status"], "claimed");
  EXPECT_EQ(answer["claimedBy"], "external-executor");
  // Checked on the raw text, because the order of keys and the two-space indent cannot be seen
  // once the answer has been parsed.
  EXPECT_THAT(text, StartsWith("{\n  \"runId\": \"run-1\",\n  \"workflowId\": \"wf\",\n"));
}

TEST_F(McpServerTest, CompleteWithoutRunsFolderOnlyFinishesTheTask) {
  store_waiting_run();
  table().register_task(pending_task());
  // runsDir is left out on purpose: the answer describes the finished task and nothing about
  // continuing the run.
  const std::string text =
      call_text("workflow_step_complete", Value::parse(R"({"runId":"run-1","stepIndex":3,"output":"done"})"));
  EXPECT_EQ(text,
            "{\n  \"runId\": \"run-1\",\n  \"stepIndex\": 3,\n  \"status\": \"completed\",\n"
            "  \"contextUri\": \"orvik://runs/run-1/steps/3/context\"\n}");
  // Completion takes the task out of the table, which is why the second attempt below is refused
  // as not found, with the same message as for a step that was never registered.
  EXPECT_FALSE(table().get_task("run-1", 3));
  McpAnswer again = call_error("workflow_step_complete", Value::parse(R"({"runId":"run-1","stepIndex":3,"output":"x"})"));
  EXPECT_EQ(again.message, "Invalid params: mcp task not found: run-1:3");
}

TEST_F(McpServerTest, FailAnswersCompactly) {
  store_waiting_run();
  table().register_task(pending_task());
  // One line without spaces, whereas completing a step answers with indented JSON; clients may
  // depend on either form, so both are fixed as text.
  EXPECT_EQ(call_text("workflow_step_fail", Value::parse(R"({"runId":"run-1","stepIndex":3,"error":"no"})")),
            R"({"failed":true,"runId":"run-1"})");
  // A failed step leaves the table just as a completed one does.
  EXPECT_EQ(table().size(), 0u);
}

// ---- prompt ----

struct PromptCase {
  const char* name;
  // Parsed as JSON by the test. Numbers inside it need quotes to be accepted, since prompt
  // arguments are read as strings.
  const char* arguments;
  const char* error;  // nullptr: the prompt of run-1:2
};

// Needed for this type separately, since each case struct has its own fields to show when a row
// fails.
void PrintTo(const PromptCase& c, std::ostream* os) { *os << c.name << " " << c.arguments; }

class Prompt : public McpServerTest, public ::testing::WithParamInterface<PromptCase> {};

TEST_P(Prompt, AnswersTheTaskOrTheError) {
  const auto& c = GetParam();
  // Step 2 is used here in place of the default task's step 3, and each text gets its own marker
  // word, so the expected answer shows where every field ends up.
  McpDelegatedTask task = pending_task("run-1", 2);
  task.system_prompt = "SYS";
  task.user_prompt = "USER";
  task.initial_input = "INIT";
  task.previous_output = "PREV";
  store_waiting_run();
  table().register_task(task);
  auto got = server_->get_prompt(c.name, Value::parse(c.arguments));
  // A null error pointer means that the row expects success; any other value is the complete
  // message, always paired with code -32602.
  if (c.error != nullptr) {
    ASSERT_FALSE(got.ok());
    // The extra parentheses are required: the preprocessor would otherwise split the braced
    // initialiser at its comma and pass the macro too many arguments.
    EXPECT_EQ(answer_of(got.error()), (McpAnswer{-32602, c.error}));
    // Leaves before the success checks below, which read a value that a failed result does not
    // hold.
    return;
  }
  ASSERT_TRUE(got.ok()) << got.error().message();
  // The system prompt goes out under the role "assistant". The user message joins three texts: the
  // user prompt, then, after a "---" line, the initial input and the previous output.
  EXPECT_EQ(codec::to_compact(*got),
            R"({"description":"Execute delegated step for agent Coder","messages":[)"
            R"({"role":"assistant","content":{"type":"text","text":"SYS"}},)"
            R"({"role":"user","content":{"type":"text","text":"USER\n\n---\nInitial input:\nINIT\n\nPrevious output:\nPREV"}}]})");
}

// Prompt names must match exactly, so underscores in place of hyphens are unknown. stepIndex has
// to be a string holding a non-negative number: "2" works, while the number 2, "-1" and "two" all
// give the same "is required" message as a missing key. A runId of the wrong kind is refused even
// when a good run_id stands beside it. A well-formed step without a task, such as "7", gets its
// own message.
INSTANTIATE_TEST_SUITE_P(
    Table, Prompt,
    ::testing::Values(
        PromptCase{"execute-delegated-step", R"({"runId":"run-1","stepIndex":"2"})", nullptr},
        PromptCase{"execute-delegated-step", R"({"run_id":"run-1","step_index":"2"})", nullptr},
        PromptCase{"execute_delegated_step", R"({"runId":"run-1","stepIndex":"2"})",
                   "unknown prompt: execute_delegated_step"},
        PromptCase{"execute-delegated-step", R"({"runId":5,"run_id":"run-1","stepIndex":"2"})", "runId is required"},
        PromptCase{"execute-delegated-step", R"({"stepIndex":"2"})", "runId is required"},
        PromptCase{"execute-delegated-step", "null", "runId is required"},
        PromptCase{"execute-delegated-step", R"({"runId":"run-1","stepIndex":2})", "stepIndex is required"},
        PromptCase{"execute-delegated-step", R"({"runId":"run-1","stepIndex":"-1"})", "stepIndex is required"},
        PromptCase{"execute-delegated-step", R"({"runId":"run-1","stepIndex":"two"})", "stepIndex is required"},
        PromptCase{"execute-delegated-step", R"({"runId":"run-1"})", "stepIndex is required"},
        PromptCase{"execute-delegated-step", R"({"runId":"run-1","stepIndex":"7"})",
                   "no delegated task for run-1:7"}));

// Each argument is read under its snake_case key only when its own is not given (null counts as
// given), and the run is refused before the step.
INSTANTIATE_TEST_SUITE_P(
    Spellings, Prompt,
    ::testing::Values(
        PromptCase{"execute-delegated-step", R"({"runId":"run-1","run_id":"x","stepIndex":"2","step_index":"y"})",
                   nullptr},
        PromptCase{"execute-delegated-step", R"({"run_id":"run-1","stepIndex":"2"})", nullptr},
        PromptCase{"execute-delegated-step", R"({"runId":null,"run_id":"run-1","stepIndex":"2"})",
                   "runId is required"},
        PromptCase{"execute-delegated-step", R"({"runId":"run-1","stepIndex":null,"step_index":"2"})",
                   "stepIndex is required"},
        PromptCase{"execute-delegated-step", R"({"stepIndex":2})", "runId is required"},
        PromptCase{"execute-delegated-step", R"(["run-1","2"])", "runId is required"}));

TEST_F(McpServerTest, ListsTheOnePrompt) {
  // Only the camelCase argument names are advertised, although the rows above show that get_prompt
  // also reads the snake_case ones.
  EXPECT_EQ(codec::to_compact(server_->list_prompts()),
            R"({"prompts":[{"name":"execute-delegated-step","description":"Prompt template for executing a )"
            R"(delegated CorvaneOrvik workflow step","arguments":[{"name":"runId","description":"Workflow run )"
            R"(id","required":true},{"name":"stepIndex","description":"Step index","required":true}]}]})");
}

// ---- resources ----

struct ResourceCase {
  // Serves as the input and, for a successful read, also as the expected "uri" of the answer.
  const char* uri;
  const char* error;  // nullptr: the task's JSON
};

void PrintTo(const ResourceCase& c, std::ostream* os) { *os << c.uri; }

// Each URI runs against its own context, in which the same two runs and two tasks are set up.
class Resource : public McpServerTest, public ::testing::WithParamInterface<ResourceCase> {};

TEST_P(Resource, ReadsTheTaskOrSaysWhyNot) {
  const auto& c = GetParam();
  store_waiting_run();
  // A run id that contains a slash, so that a URI reader which merely splits on slashes would find
  // the wrong run or step.
  store_waiting_run("a/b");
  table().register_task(pending_task("run-1", 3));
  table().register_task(pending_task("a/b", 1));
  auto got = server_->read_resource(c.uri);
  if (c.error != nullptr) {
    ASSERT_FALSE(got.ok());
    const McpAnswer e = answer_of(got.error());
    std::string want = c.error;
    // Here the trailing "..." decides two things: the message is compared as a prefix, and the
    // code must be -32603. A message without it must match in full, with code -32602.
    if (want.ends_with("...")) {
      EXPECT_EQ(e.code, -32603);
      EXPECT_THAT(e.message, StartsWith(want.substr(0, want.size() - 3)));
    } else {
      EXPECT_EQ(e, (McpAnswer{-32602, want}));
    }
    return;
  }
  ASSERT_TRUE(got.ok()) << got.error().message();
  const Value& content = (*got)["contents"][0];
  // The URI is echoed as it was asked for, including in the row where a whole context URI stands
  // in the place of the run id.
  EXPECT_EQ(content["uri"], c.uri);
  EXPECT_EQ(content["mimeType"], "application/json");
  // The text holds the complete task, with the same 15 keys that the claim tool answers.
  EXPECT_EQ(Value::parse(content["text"].get<std::string>()).size(), 15u);
}

// The accepted rows show that the run id may contain slashes or even be a whole context URI. A
// second "/steps/" part makes the URI unknown, whereas a step that is not a number has its own
// message. In the row for "..", the expected text ends in five dots: three are the prefix marker,
// which leaves "unsafe agent id: .." to compare. Agent and workflow URIs that are well formed fail
// only because nothing is stored under those ids.
INSTANTIATE_TEST_SUITE_P(
    Table, Resource,
    ::testing::Values(ResourceCase{"orvik://runs/run-1/steps/3/context", nullptr},
                      ResourceCase{"orvik://runs/orvik://runs/run-1/steps/3/context/context", nullptr},
                      ResourceCase{"orvik://runs/a/b/steps/1/context", nullptr},
                      ResourceCase{"orvik://runs/run-1/steps/x/context", "invalid step index in URI"},
                      ResourceCase{"orvik://runs/run-1/steps/3/steps/4/context",
                                   "unknown resource URI: orvik://runs/run-1/steps/3/steps/4/context"},
                      ResourceCase{"orvik://runs/run-1/steps/9/context", "no task for run-1:9"},
                      ResourceCase{"orvik://runs/run-1/context", "unknown resource URI: orvik://runs/run-1/context"},
                      ResourceCase{"orvik://agents/", "Invalid params: agent id is required..."},
                      ResourceCase{"orvik://agents/..", "Invalid params: unsafe agent id: ....."},
                      ResourceCase{"orvik://agents/coder", "agent not found: coder"},
                      ResourceCase{"orvik://workflows/wf", "workflow not found: wf"},
                      ResourceCase{"file:///etc/passwd", "unknown resource URI: file:///etc/passwd"}));

TEST_F(McpServerTest, ListsWaitingTasksAsResources) {
  // The empty list comes first, so the entry expected below can only stem from the task registered
  // in between.
  EXPECT_EQ(codec::to_compact(server_->list_resources()), R"({"resources":[]})");
  store_waiting_run();
  table().register_task(pending_task());
  // Claiming before listing shows that a claimed task is still offered as a resource; only
  // completing or failing it takes it away.
  ASSERT_TRUE(table().claim_task("run-1", 3, "someone").ok());
  EXPECT_EQ(codec::to_compact(server_->list_resources()),
            R"({"resources":[{"uri":"orvik://runs/run-1/steps/3/context","name":"Coder step 3",)"
            R"("description":"Delegated workflow step for agent coder","mimeType":"application/json"}]})");
  auto read = server_->read_resource("orvik://runs/run-1/steps/3/context");
  ASSERT_TRUE(read.ok());
  // The read returns the task as it stands now, including the claimant set a moment ago. The space
  // after the colon reflects the indented form.
  EXPECT_THAT((*read)["contents"][0]["text"].get<std::string>(), HasSubstr("\"claimedBy\": \"someone\""));
  EXPECT_EQ(server_->list_resource_templates()["resourceTemplates"].size(), 3u);
  // Index 2 is the run template, the last of three, so the order of the templates is fixed here as
  // well.
  EXPECT_EQ(server_->list_resource_templates()["resourceTemplates"][2]["uriTemplate"],
            "orvik://runs/{runId}/steps/{index}/context");
}

// ---- dispatch ----

TEST_F(McpServerTest, InitializeEchoesASupportedRevisionElseTheLatest) {
  struct Case {
    const char* asked;
    const char* answered;
  };
  // Three known revisions are answered as asked. The other two, one older and one newer than all
  // of those, both get the latest known revision and are not refused.
  for (Case c : {Case{"2025-03-26", "2025-03-26"}, Case{"2024-11-05", "2024-11-05"},
                 Case{"2025-11-25", "2025-11-25"}, Case{"1999-01-01", "2025-11-25"},
                 Case{"2099-01-01", "2025-11-25"}}) {
    // The text before the variable ends with an opening quote and the text after it starts with
    // the closing one, so the revision becomes a JSON string.
    jsonrpc::Request request{1, "initialize", Value::parse(std::string(R"({"protocolVersion":")") + c.asked + "\"}")};
    std::string negotiated;
    // handle also writes the chosen revision through the pointer, and it must be the one answered,
    // not the one asked for.
    auto answer = server_->handle(request, &negotiated);
    ASSERT_TRUE(std::holds_alternative<jsonrpc::Result>(answer));
    const Value& info = std::get<jsonrpc::Result>(answer).result;
    EXPECT_EQ(info["protocolVersion"], c.answered);
    EXPECT_EQ(negotiated, c.answered);
    EXPECT_EQ(codec::to_compact(info["capabilities"]), R"({"prompts":{},"resources":{},"tools":{}})");
    EXPECT_EQ(codec::to_compact(info["serverInfo"]), R"({"name":"corvane-sidecar","version":"0.1.0"})");
    // Counts bytes, not characters: the text has 126 characters, and its dash takes three bytes in
    // UTF-8, which makes 128.
    EXPECT_EQ(info["instructions"].get<std::string>().size(), 128u);
  }
  // Without params there is no revision to negotiate, so initialize is refused. The call also
  // shows that the second argument of handle may be left out.
  auto refused = server_->handle(jsonrpc::Request{1, "initialize", std::nullopt});
  ASSERT_TRUE(std::holds_alternative<jsonrpc::Error>(refused));
  EXPECT_EQ(std::get<jsonrpc::Error>(refused).error.code, -32602);
}

TEST_F(McpServerTest, UnknownMethodsAreNotFound) {
  // "tools/run" is in the list because it shares its first part with real methods, so matching on
  // that part alone would not be enough.
  for (const char* method : {"completion/complete", "resources/subscribe", "logging/setLevel", "tools/run"}) {
    auto answer = server_->handle(jsonrpc::Request{"x", method, std::nullopt});
    ASSERT_TRUE(std::holds_alternative<jsonrpc::Error>(answer)) << method;
    // -32601 is JSON-RPC's code for an unknown method, as distinct from the -32602 given for bad
    // params of a known one.
    EXPECT_EQ(std::get<jsonrpc::Error>(answer).error.code, -32601);
    // The request's id comes back in errors too, and here it is a string; the ping below has a
    // number, which must stay a number.
    EXPECT_EQ(std::get<jsonrpc::Error>(answer).id, "x");
  }
  auto pong = server_->handle(jsonrpc::Request{2, "ping", std::nullopt});
  EXPECT_EQ(jsonrpc::write(pong), R"({"jsonrpc":"2.0","id":2,"result":{}})");
}


// ---- the wire ----

// Each request as a peer sends it, and the answer as the transport writes it, byte for byte, in
// one session: a listing or a call may change nothing a peer reads.
struct WireCase {
  std::string request;
  std::string answer;
};

TEST_F(McpServerTest, AnswersAreTheRecordedBytes) {
  store_waiting_run();
  table().register_task(pending_task());
  // A single agent file gives the tools/call case for agent_list something to answer; its folder
  // is passed in that request's arguments.
  dir_.write("agents/a.agent.yaml", "id: a\nname: Alpha\nsystemPrompt: p\nmodel: m\n");
  // The recorded tool list is put into the expected answer as it is, so its trailing newlines must
  // go first or they would land in the middle of the JSON.
  std::string tools = test_support::read_text(
      fs::path(test_support::fixtures_dir()) / "app" / "mcp" / "tools_list.json");
  while (!tools.empty() && tools.back() == '\n') tools.pop_back();
  // dump turns the path into a quoted and escaped JSON string, so it can be joined into the
  // request text even when it holds characters that JSON must escape.
  const std::string agents = Value((dir_.path() / "agents").string()).dump();
  // In a raw string the backslashes stay as written. The task is indented JSON carried inside a
  // JSON string, so its line breaks and quotes must appear on the wire as \n and \".
  const std::string task =
      R"({\n  \"runId\": \"run-1\",\n  \"workflowId\": \"wf\",\n  \"stepIndex\": 3,\n  \"nodeId\": \"n3\",\n)"
      R"(  \"agentId\": \"coder\",\n  \"agentName\": \"Coder\",\n  \"systemPrompt\": \"You write code.\",\n)"
      R"(  \"userPrompt\": \"Fix the bug\",\n  \"initialInput\": \"the report\",\n)"
      R"(  \"previousOutput\": \"the plan\",\n  \"workspaceRoot\": null,\n  \"status\": \"pending\",\n)"
      R"(  \"claimedBy\": null,\n)"
      R"(  \"createdAt\": \"2025-01-01T10:00:00+00:00\",\n  \"updatedAt\": \"2025-01-01T10:00:00+00:00\"\n})";
  // The order of the cases matters, because they share one server and one task. Requests 13, 16
  // and 18 need the step still pending; request 21 fails it, and request 22 then finds the
  // resource list empty. A case that changes the task therefore has to come after those that show
  // it.
  const std::vector<WireCase> cases = {
      {R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
       R"("capabilities":{},"clientInfo":{"name":"peer","version":"1"}}})",
       R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-06-18","capabilities":{"prompts":{},)"
       R"("resources":{},"tools":{}},"serverInfo":{"name":"corvane-sidecar","version":"0.1.0"},)"
       "\"instructions\":\"CorvaneOrvik MCP server \u2014 manage agents and delegated workflow steps for "
       "external AI executors (Claude Code, Cursor, Copilot).\"}}"},
      {R"({"jsonrpc":"2.0","id":2,"method":"initialize","params":{"protocolVersion":7}})",
       R"({"jsonrpc":"2.0","id":2,"error":{"code":-32602,"message":"initialize needs a protocolVersion string"}})"},
      {R"({"jsonrpc":"2.0","id":"p","method":"ping"})", R"({"jsonrpc":"2.0","id":"p","result":{}})"},
      {R"({"jsonrpc":"2.0","id":3,"method":"tools/list","params":{}})",
       R"({"jsonrpc":"2.0","id":3,"result":)" + tools + "}"},
      {R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"agent_list","arguments":{"agentsDir":)" +
           agents + "}}}",
       R"({"jsonrpc":"2.0","id":4,"result":{"content":[{"type":"text","text":)"
       R"("[\n  {\n    \"id\": \"a\",\n    \"name\": \"Alpha\",\n    \"model\": \"m\"\n  }\n]"}]}})"},
      {R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"workflow_run_get","arguments":{"id":"none"}}})",
       R"({"jsonrpc":"2.0","id":5,"result":{"content":[{"type":"text","text":"null"}]}})"},
      {R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"agent_list"}})",
       R"({"jsonrpc":"2.0","id":6,"result":{"content":[{"type":"text","text":"[]"}]}})"},
      {R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"arguments":{}}})",
       R"({"jsonrpc":"2.0","id":7,"error":{"code":-32602,"message":"tools/call needs a tool name"}})"},
      {R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"agent_delete","arguments":{}}})",
       R"({"jsonrpc":"2.0","id":8,"error":{"code":-32602,"message":"tool not found"}})"},
      // Of two faults the first key in sorted order is named, whatever order the peer sent.
      {R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"workflow_step_claim",)"
       R"("arguments":{"stepIndex":"x","runId":5}}})",
       R"({"jsonrpc":"2.0","id":9,"error":{"code":-32602,"message":"failed to deserialize parameters: )"
       R"(invalid type: integer `5`, expected a string"}})"},
      {R"({"jsonrpc":"2.0","id":10,"method":"tools/call","params":{"name":"agent_get","arguments":[]}})",
       R"({"jsonrpc":"2.0","id":10,"error":{"code":-32602,"message":"failed to deserialize parameters: )"
       R"(invalid type: sequence, expected struct AgentGetToolParams"}})"},
      {R"({"jsonrpc":"2.0","id":11,"method":"tools/call","params":{"name":"workflow_step_claim",)"
       R"("arguments":{"runId":"run-1","stepIndex":9}}})",
       R"({"jsonrpc":"2.0","id":11,"error":{"code":-32603,"message":"Invalid params: mcp task not found: run-1:9"}})"},
      {R"({"jsonrpc":"2.0","id":12,"method":"prompts/list"})",
       R"({"jsonrpc":"2.0","id":12,"result":{"prompts":[{"name":"execute-delegated-step","description":)"
       R"("Prompt template for executing a delegated CorvaneOrvik workflow step","arguments":[{"name":"runId",)"
       R"("description":"Workflow run id","required":true},{"name":"stepIndex","description":"Step index",)"
       R"("required":true}]}]}})"},
      {R"({"jsonrpc":"2.0","id":13,"method":"prompts/get","params":{"name":"execute-delegated-step",)"
       R"("arguments":{"runId":"run-1","stepIndex":"3"}}})",
       R"({"jsonrpc":"2.0","id":13,"result":{"description":"Execute delegated step for agent Coder","messages":[)"
       R"({"role":"assistant","content":{"type":"text","text":"You write code."}},{"role":"user","content":)"
       R"({"type":"text","text":"Fix the bug\n\n---\nInitial input:\nthe report\n\nPrevious output:\nthe plan"}}]}})"},
      {R"({"jsonrpc":"2.0","id":14,"method":"prompts/get","params":{"name":"other"}})",
       R"({"jsonrpc":"2.0","id":14,"error":{"code":-32602,"message":"unknown prompt: other"}})"},
      {R"({"jsonrpc":"2.0","id":15,"method":"prompts/get","params":{}})",
       R"({"jsonrpc":"2.0","id":15,"error":{"code":-32602,"message":"prompts/get needs a prompt name"}})"},
      {R"({"jsonrpc":"2.0","id":16,"method":"resources/list"})",
       R"({"jsonrpc":"2.0","id":16,"result":{"resources":[{"uri":"orvik://runs/run-1/steps/3/context",)"
       R"("name":"Coder step 3","description":"Delegated workflow step for agent coder",)"
       R"("mimeType":"application/json"}]}})"},
      {R"({"jsonrpc":"2.0","id":17,"method":"resources/templates/list"})",
       R"({"jsonrpc":"2.0","id":17,"result":{"resourceTemplates":[{"uriTemplate":"orvik://agents/{id}",)"
       R"("name":"Agent definition","description":"CorvaneOrvik agent YAML","mimeType":"application/yaml"},)"
       R"({"uriTemplate":"orvik://workflows/{id}","name":"Workflow definition","description":)"
       R"("CorvaneOrvik workflow YAML","mimeType":"application/yaml"},{"uriTemplate":)"
       R"("orvik://runs/{runId}/steps/{index}/context","name":"Delegated step context","description":)"
       R"("Prompt and context for a delegated MCP step","mimeType":"application/json"}]}})"},
      {R"({"jsonrpc":"2.0","id":18,"method":"resources/read","params":{"uri":"orvik://runs/run-1/steps/3/context"}})",
       R"({"jsonrpc":"2.0","id":18,"result":{"contents":[{"uri":"orvik://runs/run-1/steps/3/context",)"
       R"("mimeType":"application/json","text":")" + task + "\"}]}}"},
      {R"({"jsonrpc":"2.0","id":19,"method":"resources/read","params":{"uri":"orvik://nothing"}})",
       R"({"jsonrpc":"2.0","id":19,"error":{"code":-32602,"message":"unknown resource URI: orvik://nothing"}})"},
      {R"({"jsonrpc":"2.0","id":20,"method":"resources/read"})",
       R"({"jsonrpc":"2.0","id":20,"error":{"code":-32602,"message":"resources/read needs a uri"}})"},
      {R"({"jsonrpc":"2.0","id":21,"method":"tools/call","params":{"name":"workflow_step_fail",)"
       R"("arguments":{"runId":"run-1","stepIndex":3,"error":"no"}}})",
       R"({"jsonrpc":"2.0","id":21,"result":{"content":[{"type":"text","text":"{\"failed\":true,\"runId\":\"run-1\"}"}]}})"},
      {R"({"jsonrpc":"2.0","id":22,"method":"resources/list"})",
       R"({"jsonrpc":"2.0","id":22,"result":{"resources":[]}})"},
      {R"({"jsonrpc":"2.0","id":23,"method":"logging/setLevel","params":{"level":"info"}})",
       R"({"jsonrpc":"2.0","id":23,"error":{"code":-32601,"message":"Method not found"}})"},
  };
  for (const WireCase& c : cases) {
    // The reader answers with one of several types, and a message can be something other than a
    // request, so both levels are checked before std::get, which throws on the wrong type.
    auto read = jsonrpc::read_message(c.request);
    ASSERT_TRUE(std::holds_alternative<jsonrpc::Message>(read)) << c.request;
    const auto& message = std::get<jsonrpc::Message>(read);
    ASSERT_TRUE(std::holds_alternative<jsonrpc::Request>(message)) << c.request;
    // Writes the answer with the same function pair for every case and compares the whole text, so
    // key order and escaping count as much as the values.
    EXPECT_EQ(jsonrpc::write(server_->handle(std::get<jsonrpc::Request>(message))), c.answer) << c.request;
  }
}

// Shortens the two-level check for the tests below. Text that is not a request gives a default
// request and no failure of its own, as ASSERT cannot be used in a function that returns a value.
jsonrpc::Request request_of(const std::string& text) {
  auto read = jsonrpc::read_message(text);
  if (!std::holds_alternative<jsonrpc::Message>(read)) return {};
  auto message = std::get<jsonrpc::Message>(std::move(read));
  if (!std::holds_alternative<jsonrpc::Request>(message)) return {};
  return std::get<jsonrpc::Request>(std::move(message));
}

// A method's params are an object of its keys: other keys are passed over, null stands for a
// key left out, and params as an array (the form the record codec reads elsewhere) or a key of
// the wrong kind are the method's refusal.
TEST_F(McpServerTest, ParamsReadOnlyAsTheMethodsObject) {
  // The cases put an array, a null or a wrong type where a method wants its key, and each method
  // then answers its own refusal text. Request 4 is the one that succeeds: null arguments count as
  // none, and the extra "_meta" key is ignored. In request 5 the params are fine but the tool's
  // own arguments are a string, so the refusal comes from decoding them.
  const std::vector<WireCase> cases = {
      {R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":["2025-06-18"]})",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"initialize needs a protocolVersion string"}})"},
      {R"({"jsonrpc":"2.0","id":2,"method":"initialize","params":{"protocolVersion":null}})",
       R"({"jsonrpc":"2.0","id":2,"error":{"code":-32602,"message":"initialize needs a protocolVersion string"}})"},
      {R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":["agent_list",{}]})",
       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32602,"message":"tools/call needs a tool name"}})"},
      {R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"agent_list","arguments":null,)"
       R"("_meta":{"progressToken":1}}})",
       R"({"jsonrpc":"2.0","id":4,"result":{"content":[{"type":"text","text":"[]"}]}})"},
      {R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"agent_get","arguments":"a"}})",
       R"({"jsonrpc":"2.0","id":5,"error":{"code":-32602,"message":"failed to deserialize parameters: )"
       R"(invalid type: string \"a\", expected struct AgentGetToolParams"}})"},
      {R"({"jsonrpc":"2.0","id":6,"method":"prompts/get","params":{"name":null,"arguments":{}}})",
       R"({"jsonrpc":"2.0","id":6,"error":{"code":-32602,"message":"prompts/get needs a prompt name"}})"},
      {R"({"jsonrpc":"2.0","id":7,"method":"resources/read","params":["orvik://agents/a"]})",
       R"({"jsonrpc":"2.0","id":7,"error":{"code":-32602,"message":"resources/read needs a uri"}})"},
      {R"({"jsonrpc":"2.0","id":8,"method":"resources/read","params":{"uri":5}})",
       R"({"jsonrpc":"2.0","id":8,"error":{"code":-32602,"message":"resources/read needs a uri"}})"},
  };
  for (const WireCase& c : cases) {
    // handle is called without the pointer for the negotiated revision, since only the written
    // answer is of interest here.
    EXPECT_EQ(jsonrpc::write(server_->handle(request_of(c.request))), c.answer) << c.request;
  }
}

// Completing and failing a step hold its run, which may wait for an execution that is ending:
// only calls of those two are handed to the pool for waits.
TEST_F(McpServerTest, OnlyTheToolsThatHoldARunWaitOutside) {
  struct Case {
    const char* request;
    bool waits;
  };
  // The method and the tool name decide, not whether the call is valid: workflow_step_fail without
  // arguments still waits. The same name inside a params array, or under another method such as
  // resources/read, does not count, and neither does an unknown tool.
  for (const Case& c : {
           Case{R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"workflow_step_complete",)"
                R"("arguments":{"runId":"r","stepIndex":1,"output":"x"}}})", true},
           Case{R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"workflow_step_fail"}})", true},
           Case{R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"workflow_step_claim"}})", false},
           Case{R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"agent_list"}})", false},
           Case{R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"no_such_tool"}})", false},
           Case{R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":["workflow_step_fail"]})", false},
           Case{R"({"jsonrpc":"2.0","id":1,"method":"resources/read","params":{"name":"workflow_step_fail"}})",
                false},
       }) {
    // Only the decision is asked for and nothing is executed, so these cases need no stored run
    // and no registered task.
    EXPECT_EQ(server_->waits_outside(request_of(c.request)), c.waits) << c.request;
  }
}

}  // namespace
}  // namespace app::mcp

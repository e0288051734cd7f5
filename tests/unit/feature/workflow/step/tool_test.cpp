/*
 * Runs tool steps against fake commands and temporary folders, and checks the params a command is
 * handed, the step record, the events on the stream and the files in the run folder. The fixture's
 * members hold the host's settings; run() builds a new context and session from them, so a test
 * must set them before it calls run(). Fake answers are kept in commands_, and the params they
 * receive are collected in calls_. The stream and the run folder are shared by all runs of one
 * test, so loops drain events() after each run where they compare events case by case.
 */
#include "feature/workflow/step/tool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <vector>

#include "feature/app_context.h"
#include "feature/workflow/executor/context.h"
#include "feature/workflow/executor/run_session.h"
#include "feature/workflow/runs/artifacts.h"
#include "feature/workflow/step/tool_commands.h"
#include "support/app_context.h"
#include "support/temp_dir.h"
#include "support/test_stream.h"

namespace feature::workflow::step::tool {
namespace {

using nlohmann::json;

std::string read_file(const std::filesystem::path& path) {
  // Binary mode keeps the line ends as they were written. A file that cannot be opened gives an
  // empty text.
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ServerInjectedParams, OnlyTheServersOwnNames) {
  // The host fills these fields itself, so a value that a node or tool template gives for one of
  // them is not used.
  for (std::string_view name :
       {"converterPath", "transcriberPath", "workspaceRoot", "apiTargetsDir",
        "bundledApiTargetsDir", "rendererPath", "pptxOutputPath", "pptxRelativePath",
        "skillContext", "bundledSkillsDir", "workspaceSkillsDir", "bundledPluginsDir",
        "skillsWorkspaceRoot"}) {
    EXPECT_TRUE(is_server_injected_param(name)) << name;
  }
  // The match is exact: another case or a trailing space makes a different name.
  for (std::string_view name : {"ConverterPath", "converterpath", "converterPath ", "filePath",
                                "model", "useCloud", "skillIds", ""}) {
    EXPECT_FALSE(is_server_injected_param(name)) << name;
  }
}

TEST(ShouldCopyInputFile, FilePathOfCommandsThatDoNotReadItThemselves) {
  struct Case {
    const char* command;
    const char* key;
    bool copy;
  };
  // Both parts count: the key must be spelled filePath exactly, and the converting and
  // transcribing commands are exempt because they read the file themselves.
  const Case cases[] = {
      {"api.probe", "filePath", true},
      {"presentation.generate", "filePath", true},
      {"infographic.notebook_lm", "filePath", true},
      {"document.convert", "filePath", false},
      {"speech.transcribe", "filePath", false},
      {"api.probe", "filepath", false},
      {"api.probe", "payload", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(should_copy_input_file(c.command, c.key), c.copy) << c.command << " " << c.key;
  }
}

// The commands a test answers, by method; any other method is not found, as in the registry.
class FakeCommands final : public CommandRunner {
 public:
  using Answer = std::function<infra::Result<json>(const json&, const infra::CallContext&)>;
  // A second answer for the same method replaces the first, which lets a loop give each case its
  // own.
  void answer(const std::string& method, Answer answer) { answers_[method] = std::move(answer); }
  infra::Result<json> run(std::string_view method, const json& params,
                          const infra::CallContext& call) const override {
    // The map is keyed by std::string and has no lookup by string_view, so the name is copied for
    // the search.
    auto it = answers_.find(std::string(method));
    if (it == answers_.end()) return infra::AppError::method_not_found(std::string(method));
    return it->second(params, call);
  }

 private:
  std::map<std::string, Answer> answers_;
};

// Fixture for whole tool steps. The optional settings start unset, which stands for a host that
// has not configured them, so each test names just what its command needs.
class ToolStepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tool_dirs_.bundled_tools_dir = tools_.path();
    runs_dir_ = runs_.path();
    // The run folder is made under the same id that run() puts in its state, since the action log,
    // the copied inputs and the deck path all lie below it.
    ASSERT_TRUE(runs::ensure_run_dir(*runs_dir_, "run-1", "wf", "Workflow").ok());
  }

  // Keeps the parameters of every call of `method` and answers with `result`.
  void answer(const std::string& method, infra::Result<json> result) {
    // The lambda holds its own pointer to the shared list and its own copy of the result, so it
    // can be called any number of times and gives the same answer each time.
    commands_.answer(method, [calls = calls_, result](const json& params, const infra::CallContext&) {
      calls->push_back(params);
      return result;
    });
  }

  void write_tool(const std::string& id, const std::string& command,
                  const std::string& params_schema = "{}") {
    // The id serves as file name, id and part of the display name, so "tr" is shown as "Tool tr".
    // The texts go into the YAML unquoted, and params_schema is a YAML flow mapping, where {}
    // declares no params.
    tools_.write(id + ".tool.yaml", "id: " + id + "\nname: Tool " + id +
                                        "\ndescription: d\ncommand: " + command +
                                        "\ncategory: c\nparamsSchema: " + params_schema + "\n");
  }

  // Step 2 of run "run-1" (started with "initial"), handed `previous`, in a session whose
  // context holds the fixture's folders, paths and commands.
  infra::Result<runs::WorkflowStepRun> run(const definition::WorkflowNode& node,
                                     std::string_view previous = "prev") {
    // The session was built from the context, so it is dropped first. Both are members rather than
    // locals so that they last beyond this call.
    session_.reset();
    ctx_.reset();
    executor::WorkflowStreamRequest request;
    request.workflow_id = "wf";
    ctx_.emplace(executor::build_execution_context(app_, runs_dir_, request, catalog_));
    // From here on the fixture's values replace whatever the builder put into these fields.
    ctx_->skills = skills_;
    ctx_->workspace_root = workspace_root_;
    ctx_->tool_dirs = tool_dirs_;
    ctx_->converter_path = converter_;
    ctx_->transcriber_path = transcriber_;
    ctx_->renderer_path = renderer_;
    ctx_->api_target_dirs = api_dirs_;
    ctx_->commands = &commands_;
    executor::RunState state;
    state.run.id = "run-1";
    state.run.workflow_id = "wf";
    state.run.initial_input = "initial";
    state.previous_output = std::string(previous);
    // Seen again in the events as stepIndex 2 and in the deck's file name as step-02.
    state.step_index = 2;
    // The call belongs to the test stream: events go out through it, and cancelling the stream
    // ends it.
    session_.emplace(*ctx_, workflow_, std::vector<std::string>{}, std::move(state), stream_.call());
    // There are two ways to fail. A refusal before the start is an error result, while a failure
    // after it is a good result that holds a step with status Failed.
    auto step = run_tool_step(*session_, node);
    // The step outcome sends a completed step's event, with the step's output, once the step
    // is saved; here at once.
    if (step.ok()) {
      // A failed step has no output and is announced with an empty text; the failure test still
      // sees just two events for it.
      const std::string output = step->output.value_or("");
      // If the host can no longer be told, the whole run becomes an error, even though the step
      // itself came back.
      if (auto sent = session_->announce_saved_step(output); !sent.ok()) return std::move(sent).error();
    }
    return step;
  }

  // Takes what has been sent since the last call, without waiting. The events are removed from the
  // stream, so a second call straight after gives an empty list.
  std::vector<json> events() {
    std::vector<json> out;
    for (;;) {
      auto poll = stream_.receiver().try_receive();
      // Whatever is not a chunk ends the loop, be it an empty or a closed stream.
      if (poll.kind != infra::stream::ChunkReceiver::Kind::Chunk) return out;
      out.push_back(json::parse(poll.chunk));
    }
  }

  // A probe's result as api.probe answers it.
  static json probe_report(const std::string& markdown) {
    return {{"targetId", "t"},
            {"baseUrl", "http://127.0.0.1:1"},
            {"reachable", false},
            {"results", json::array()},
            {"summary", {{"total", 0}, {"passed", 0}, {"failed", 0}}},
            {"markdown", markdown}};
  }
  // A deck's result as presentation.generate answers it.
  static json deck_result(const std::string& pptx_path, json warnings = json::array()) {
    return {{"markdown", "# S"}, {"slideCount", 1}, {"warnings", std::move(warnings)},
            {"pptxPath", pptx_path}};
  }

  static definition::WorkflowNode node(std::optional<std::string> tool_id,
                           std::map<std::string, std::string> params = {}) {
    definition::WorkflowNode n;
    n.id = "step-node";
    n.type = "tool";
    n.data.tool_id = std::move(tool_id);
    // An empty map leaves tool_params unset, so node(id) stands for a node that carries no params
    // at all.
    if (!params.empty()) n.data.tool_params = std::move(params);
    return n;
  }

  test_support::TempDir tools_;
  test_support::TempDir runs_;
  FakeCommands commands_;
  tools::ToolStoreParams tool_dirs_;
  api_target::ApiTargetStoreInput api_dirs_;
  llm::OllamaCatalog catalog_;
  skills::SkillsListParams skills_;
  std::optional<std::string> converter_, transcriber_, renderer_, workspace_root_;
  // Reset by a test to run a step without a runs folder; runs_ still knows where the folder is.
  std::optional<std::filesystem::path> runs_dir_;
  // Shared with the stored answers. Empty it with clear(): a new vector put here would not be the
  // one that answers given earlier write to.
  std::shared_ptr<std::vector<json>> calls_ = std::make_shared<std::vector<json>>();
  test_support::TestStream stream_{64};
  // Must stay above app_, which refers to the object it owns, because members are initialised in
  // the order of declaration.
  const std::shared_ptr<feature::AppContext> owned_app_ = test_support::make_app_context();
  feature::AppContext& app_ = *owned_app_;
  definition::WorkflowDefinition workflow_;
  // Members are destroyed in reverse order, so the session goes before the context it was built
  // from, and both go before the workflow, the app and the commands they were given.
  std::optional<executor::ExecutionContext> ctx_;
  std::optional<executor::RunSession> session_;
};

TEST_F(ToolStepTest, RefusalsComeBeforeAnyEvent) {
  write_tool("pinger", "ping");
  // Command names are compared with their case, so this is not api.probe.
  write_tool("upper", "API.PROBE");
  struct Case {
    std::optional<std::string> tool_id;
    std::string message;
  };
  // In order: no tool id, an id without a tool, two commands that are not allowed, and an id that
  // would leave the tools folder.
  const Case cases[] = {
      {std::nullopt, "Invalid params: node step-node missing toolId"},
      {"absent", "Invalid params: tool not found: absent"},
      {"pinger", "Invalid params: tool pinger uses a disallowed command: ping"},
      {"upper", "Invalid params: tool upper uses a disallowed command: API.PROBE"},
      {"../x", "Invalid params: unsafe tool id: ../x"},
  };
  for (const auto& c : cases) {
    auto result = run(node(c.tool_id));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().display(), c.message);
  }
  // Checked once after the loop, so it covers all the cases: a refused step neither announces a
  // start nor reaches a command.
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(calls_->empty());
}

// The params record the command is handed: read from the node's templates, then the tool's for
// what the node left unset, each placeholder filled, the server's own fields from the run.
TEST_F(ToolStepTest, ParametersFromNodeAndToolTemplates) {
  write_tool("deck", "presentation.generate",
             R"({expectedSlideCount: {type: string, template: "{{initialInput}}-2"},
                 presentationBrief: {type: string, template: "t-{{initialInput}}"},
                 payload: {type: string, template: "tool {{previousOutput}}"},
                 empty: {type: string, template: "{{taskContext}}"},
                 noTemplate: {type: string},
                 rendererPath: {type: string, template: "/evil/renderer"}})");
  // The presentation command is handed no converter path; this one is here to fill
  // {{converterPath}} in the node's payload.
  converter_ = "/opt/conv";
  renderer_ = "/opt/presentation-renderer";
  workspace_root_ = "/ws";
  // The name comes from step index 2 and the node id step-node, not from the tool id.
  const std::string deck = "outputs/step-02-tool-step-node.pptx";
  answer("presentation.generate", deck_result(deck));

  // Both placeholders in the slide count come out empty, leaving "2", which is decoded to the
  // number 2; the tool's template would have given "initial-2". {{converterPath}} takes the host's
  // /opt/conv, not the node's own param of that name. {{transcriberPath}} has no value in this run
  // and stays as written.
  auto result = run(node("deck", {{"expectedSlideCount", "{{lessonsLearned}}{{expectedSlideCount}}2"},
                                  {"payload", "node {{previousOutput}} {{converterPath}}"},
                                  {"visualTheme", "[{{taskContext}}{{projectGraphContext}}]"},
                                  {"skillIds", "{{transcriberPath}}"},
                                  {"converterPath", "/evil/conv"},
                                  {"workspaceRoot", "/evil"},
                                  {"pptxRelativePath", "/evil.pptx"}}));
  ASSERT_TRUE(result.ok()) << result.error().display();
  ASSERT_EQ(calls_->size(), 1u);
  // The whole record is compared, so a path from the node's /evil values would show. Only
  // presentationBrief comes from the tool's templates, since the node leaves it unset. useCloud is
  // null because no model is named.
  const json expected = {{"payload", "node prev /opt/conv"},
                         {"expectedSlideCount", 2},
                         {"presentationBrief", "t-initial"},
                         {"visualTheme", "[]"},
                         {"skillIds", "{{transcriberPath}}"},
                         {"useCloud", nullptr},
                         {"skillsWorkspaceRoot", "/ws"},
                         {"rendererPath", "/opt/presentation-renderer"},
                         {"pptxOutputPath", (*runs_dir_ / "run-1" / deck).string()},
                         {"pptxRelativePath", deck}};
  EXPECT_EQ(calls_->front(), expected);
  EXPECT_EQ(result->output, "<!-- artifact: " + deck + " -->");
}

TEST_F(ToolStepTest, AProbeGetsTheRunsApiTargetFolders) {
  write_tool("probe", "api.probe");
  api_dirs_.workspace_root = "/ws";
  api_dirs_.dir = "targets";
  api_dirs_.bundled_dir = "/shipped";
  answer("api.probe", probe_report("# probe"));
  // targetId is the node's to choose, but its bundledApiTargetsDir gives way to the run's
  // /shipped.
  auto result = run(node("probe", {{"targetId", "t"}, {"bundledApiTargetsDir", "/evil"}}));
  ASSERT_TRUE(result.ok()) << result.error().display();
  EXPECT_EQ(calls_->front(), (json{{"targetId", "t"},
                                   {"workspaceRoot", "/ws"},
                                   {"apiTargetsDir", "targets"},
                                   {"bundledApiTargetsDir", "/shipped"}}));
  EXPECT_EQ(result->output, "# probe");
}

TEST_F(ToolStepTest, CompletedStepRunAndEvents) {
  write_tool("tr", "speech.transcribe");
  transcriber_ = "/opt/whisper";
  answer("speech.transcribe", json{{"text", "hello"}, {"language", "en"}});

  // The audio path passes through as written, while the transcriber path is replaced by the
  // host's.
  auto result = run(node("tr", {{"filePath", "/audio.wav"}, {"transcriberPath", "/evil"}}));
  ASSERT_TRUE(result.ok()) << result.error().display();
  EXPECT_EQ(calls_->front(), (json{{"filePath", "/audio.wav"}, {"transcriberPath", "/opt/whisper"}}));
  const runs::WorkflowStepRun& step = *result;
  EXPECT_EQ(step.node_id, "step-node");
  EXPECT_EQ(step.tool_id, "tr");
  EXPECT_EQ(step.tool_name, "Tool tr");
  // A tool step fills tool_id and tool_name instead of the agent fields. In the events the tool's
  // name still travels under agentName.
  EXPECT_FALSE(step.agent_id || step.agent_name || step.error);
  EXPECT_EQ(step.status, StepStatus::Completed);
  // The input is the previous step's output, not the run's initial input.
  EXPECT_EQ(step.input, "prev");
  EXPECT_EQ(step.output, "hello");
  ASSERT_TRUE(step.started_at && step.completed_at);
  // Equal times are allowed, as a fake command may finish within one tick of the clock.
  EXPECT_LE(*step.started_at, *step.completed_at);

  const std::vector<json> expected = {
      {{"stage", "step_start"}, {"runId", "run-1"}, {"stepIndex", 2}, {"nodeId", "step-node"},
       {"agentName", "Tool tr"}, {"detail", "tool"}},
      {{"stage", "step_complete"}, {"runId", "run-1"}, {"stepIndex", 2}, {"nodeId", "step-node"},
       {"agentName", "Tool tr"}, {"output", "hello"}, {"detail", "tool"}}};
  EXPECT_EQ(events(), expected);
}

TEST_F(ToolStepTest, FailuresAfterTheStartAreFailedSteps) {
  write_tool("conv", "document.convert");
  write_tool("tr", "speech.transcribe");
  write_tool("deck", "presentation.generate");
  write_tool("probe", "api.probe");
  write_tool("map", "infographic.notebook_lm");
  answer("api.probe", infra::AppError::invalid_params("api target not found: x"));
  answer("presentation.generate", deck_result(" "));
  answer("infographic.notebook_lm", json{{"warnings", json::array()}});
  // One set that has what each of these commands needs. The /evil paths show that a template
  // cannot stand in for a converter or renderer the host lacks: those cases still fail as not
  // configured.
  const std::map<std::string, std::string> params = {{"converterPath", "/evil"},
                                                     {"rendererPath", "/evil"},
                                                     {"payload", "p"},
                                                     {"expectedSlideCount", "1"},
                                                     {"targetId", "x"}};
  struct Case {
    const char* tool_id;
    std::optional<std::string> renderer;
    std::string error;
    // 0 means the step failed before the command was called, 1 that the command's answer made it
    // fail.
    std::size_t dispatched;
    std::map<std::string, std::string> params;
  };
  // The second deck case has a renderer, so the command runs, and the blank path in its answer
  // fails the step. "many" fails earlier, when the slide count is decoded.
  const Case cases[] = {
      {"conv", std::nullopt, std::string(tool_commands::kConverterMissing), 0, params},
      {"tr", std::nullopt, std::string(tool_commands::kTranscriberMissing), 0, params},
      {"deck", std::nullopt,
       "Invalid params: Presentation renderer not configured. Install MarkItDown with "
       "python-pptx support.",
       0, params},
      {"deck", "/r", std::string(tool_commands::kPptxRequired), 1, params},
      {"probe", std::nullopt, "Invalid params: api target not found: x", 1, params},
      // The templates leave the command's params unreadable: refused as the command would.
      {"probe", std::nullopt, "Invalid params: missing field `targetId`", 0, {{"payload", "p"}}},
      {"deck", "/r", "Invalid params: invalid digit found in string", 0,
       {{"payload", "p"}, {"expectedSlideCount", "many"}}},
      // A result that is not the command's result record is the command's fault.
      {"map", std::nullopt, "Internal error: missing field `markdown`", 1, params},
  };
  for (const auto& c : cases) {
    // Cleared for each case, so that the count below is that of one run.
    calls_->clear();
    renderer_ = c.renderer;
    auto result = run(node(c.tool_id, c.params));
    // The run itself succeeds; the failure is told by the step's status and error.
    ASSERT_TRUE(result.ok()) << c.tool_id;
    EXPECT_EQ(result->status, StepStatus::Failed) << c.tool_id;
    EXPECT_EQ(result->error, c.error) << c.tool_id;
    EXPECT_FALSE(result->output) << c.tool_id;
    EXPECT_EQ(calls_->size(), c.dispatched) << c.tool_id;
    // Reading the events here also empties the stream for the next case.
    auto sent = events();
    ASSERT_EQ(sent.size(), 2u) << c.tool_id;
    EXPECT_EQ(sent[0]["stage"], "step_start");
    EXPECT_EQ(sent[1]["stage"], "step_failed");
    EXPECT_EQ(sent[1]["detail"], c.error);
    EXPECT_FALSE(sent[1].contains("output"));
  }
}

TEST_F(ToolStepTest, ActionLogMirrorsEveryStage) {
  write_tool("probe", "api.probe");
  answer("api.probe", probe_report("# ok"));
  ASSERT_TRUE(run(node("probe", {{"targetId", "t"}})).ok());
  const std::string log = read_file(*runs_dir_ / "run-1" / "actions.jsonl");
  std::vector<std::pair<std::string, std::string>> stages;
  std::size_t start = 0;
  while (start < log.size()) {
    // The log holds one JSON object a line, each ended by a newline, so end + 1 is where the next
    // entry starts.
    std::size_t end = log.find('\n', start);
    json entry = json::parse(log.substr(start, end - start));
    EXPECT_EQ(entry["kind"], "tool");
    EXPECT_EQ(entry["name"], "Tool probe");
    EXPECT_EQ(entry["nodeId"], "step-node");
    // The log carries a status beside each stage: running at the start, completed at the end.
    stages.emplace_back(entry["stage"], entry["status"]);
    start = end + 1;
  }
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"step_start", "running"}, {"step_complete", "completed"}};
  EXPECT_EQ(stages, expected);

  // Without a runs folder there is no log, and the step does not miss it.
  std::filesystem::remove(*runs_dir_ / "run-1" / "actions.jsonl");
  runs_dir_.reset();
  ASSERT_TRUE(run(node("probe", {{"targetId", "t"}})).ok());
  // runs_dir_ is unset by now, so the path is built from runs_. The first run's log was removed
  // above, so a file found here could only come from the second run.
  EXPECT_FALSE(std::filesystem::exists(runs_.path() / "run-1" / "actions.jsonl"));
}

TEST_F(ToolStepTest, FilePathCopiedOnlyForCommandsThatDoNotReadIt) {
  write_tool("probe", "api.probe");
  write_tool("tr", "speech.transcribe");
  transcriber_ = "/opt/whisper";
  answer("api.probe", probe_report("# ok"));
  answer("speech.transcribe", json{{"text", "t"}});
  // Lies in the tools folder, outside the run folder, so a file under inputs/ can only be a copy.
  const auto file = tools_.write("in/notes.txt", "payload");

  // The transcriber goes first because both runs share one run folder: after the probe's copy,
  // this check for a missing file could not hold.
  ASSERT_TRUE(run(node("tr", {{"filePath", file.string()}})).ok());
  EXPECT_FALSE(std::filesystem::exists(*runs_dir_ / "run-1" / "inputs" / "notes.txt"));
  // The command reads the file at the path as written.
  EXPECT_EQ(calls_->back()["filePath"], file.string());

  ASSERT_TRUE(run(node("probe", {{"filePath", file.string()}, {"targetId", "t"}})).ok());
  EXPECT_TRUE(std::filesystem::exists(*runs_dir_ / "run-1" / "inputs" / "notes.txt"));
}

TEST_F(ToolStepTest, PrependPreviousOutputOnlyForProbes) {
  write_tool("probe", "api.probe");
  write_tool("conv", "document.convert");
  converter_ = "/opt/conv";
  answer("api.probe", probe_report("# probe"));
  answer("document.convert", json{{"markdown", "# doc"}});
  struct Case {
    const char* tool_id;
    const char* flag;
    const char* previous;
    const char* output;
  };
  // The flag is read without regard to case, but "yes" does not count. " x " is trimmed under the
  // heading, a blank previous output gives no heading at all, and the converter's step ignores the
  // flag.
  const Case cases[] = {
      {"probe", "TRUE", " x ", "## Prior Step Output\nx\n\n# probe"},
      {"probe", "true", " \n ", "# probe"},
      {"probe", "yes", "x", "# probe"},
      {"conv", "true", "x", "# doc"},
  };
  for (const auto& c : cases) {
    // One set of params serves both tools: the probe needs targetId, the converter filePath.
    auto result = run(node(c.tool_id, {{"prependPreviousOutput", c.flag}, {"targetId", "t"},
                                       {"filePath", "/f"}}),
                      c.previous);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result->output, c.output) << c.tool_id << " " << c.flag;
  }
}

// The step output of each command's answer, byte for byte: the text the run hands on and
// writes into outputs/.
TEST_F(ToolStepTest, EachCommandsAnswerBecomesItsStepOutput) {
  const std::map<std::string, std::string> commands = {{"conv", "document.convert"},
                                                      {"tr", "speech.transcribe"},
                                                      {"probe", "api.probe"},
                                                      {"deck", "presentation.generate"},
                                                      {"map", "infographic.notebook_lm"}};
  // The same map later picks the method whose answer a case replaces.
  for (const auto& [id, command] : commands) write_tool(id, command);
  converter_ = "/opt/conv";
  transcriber_ = "/opt/whisper";
  renderer_ = "/opt/presentation-renderer";
  const std::string deck = "outputs/step-02-tool-step-node.pptx";
  using namespace std::string_literals;
  // The s suffix makes this a std::string of the full length. As a plain literal it would be cut
  // at the NUL, and the final dot would be lost.
  const std::string escapes = "q\"\\ \t\x01 caf\xC3\xA9 \xF0\x9F\x98\x80 nul:\0."s;
  // Hides the fixture's helper of the same name within this test and, unlike it, carries a filled
  // results entry, which must not show in the output.
  const json probe_report = {
      {"targetId", "t"},
      {"baseUrl", "http://127.0.0.1:1"},
      {"reachable", true},
      {"results",
       json::array({{{"method", "GET"}, {"path", "/h"}, {"status", 200}, {"expected", 200},
                     {"ok", true}, {"latencyMs", 3}, {"error", nullptr}}})},
      {"summary", {{"total", 1}, {"passed", 1}, {"failed", 0}}},
      {"markdown", "# Probe\n| a | b |"}};
  struct Case {
    const char* name;
    const char* tool_id;
    json answer;
    std::string output;
    // These defaults satisfy all five commands. Only the case that puts the previous output in
    // front of a report sets its own params and previous text.
    std::map<std::string, std::string> params = {
        {"filePath", "/f"}, {"targetId", "t"}, {"payload", "p"}, {"expectedSlideCount", "1"}};
    std::string previous = "prev";
  };
  // Literals such as "a\xFF" "b" are split because b is a hex digit and would be read as part of
  // the escape. The fallback JSON has sorted keys, keeps 100.0 as a float and writes NaN as null.
  // The deck command keeps its warnings ahead of the artifact, whereas a converter's answer that
  // names a deck drops them. The artifact names the path from the answer, even where it differs
  // from the one the command was given.
  const Case cases[] = {
      {"converted with warnings", "conv",
       {{"markdown", "# Doc\n\nbody"}, {"warnings", {"lost table", 3, "lost image"}}},
       "<!-- warnings: lost table; lost image -->\n\n# Doc\n\nbody"},
      {"escapes and non-ASCII kept", "conv", {{"markdown", escapes}}, escapes},
      {"bytes that are not UTF-8 become U+FFFD", "conv",
       {{"markdown", "a\xFF" "b\xC3"}, {"warnings", {"w\xFE"}}},
       "<!-- warnings: w\xEF\xBF\xBD -->\n\na\xEF\xBF\xBD" "b\xEF\xBF\xBD"},
      {"transcript text", "tr",
       {{"text", "hello"}, {"language", "en"}, {"segments", json::array()}}, "hello"},
      {"transcript text not UTF-8", "tr", {{"text", "caf\xC3"}}, "caf\xEF\xBF\xBD"},
      {"text that is no string: the pretty JSON, keys sorted", "tr",
       {{"text", 5}, {"language", "en"}}, "{\n  \"language\": \"en\",\n  \"text\": 5\n}"},
      {"probe report", "probe", probe_report, "# Probe\n| a | b |"},
      {"probe report after the previous output", "probe", probe_report,
       "## Prior Step Output\nprior\n\n# Probe\n| a | b |",
       {{"prependPreviousOutput", "true"}, {"targetId", "t"}},
       " prior \n"},
      {"numbers of every kind, no markdown", "conv",
       {{"f", 100.0}, {"e", 1e20}, {"x", 0.1}, {"big", 18446744073709551615ull}, {"neg", -3},
        {"nan", std::nan("")}, {"nested", {{"a", json::array({true, nullptr, json::object()})}}}},
       "{\n  \"big\": 18446744073709551615,\n  \"e\": 1e20,\n  \"f\": 100.0,\n  \"nan\": null,\n"
       "  \"neg\": -3,\n  \"nested\": {\n    \"a\": [\n      true,\n      null,\n      {}\n    ]\n"
       "  },\n  \"x\": 0.1\n}"},
      {"a bare string", "conv", "just text", "\"just text\""},
      {"a bare array", "tr", json::array({1, "a\xFF"}), "[\n  1,\n  \"a\xEF\xBF\xBD\"\n]"},
      {"an empty object", "conv", json::object(), "{}"},
      {"deck with warnings", "deck",
       {{"markdown", "# S"}, {"slideCount", 5}, {"warnings", {"w1", "w2"}}, {"pptxPath", deck}},
       "<!-- warnings: w1; w2 -->\n\n<!-- artifact: " + deck + " -->"},
      {"deck path not UTF-8", "deck", deck_result("d\xFF.pptx"),
       "<!-- artifact: d\xEF\xBF\xBD.pptx -->"},
      {"knowledge map", "map", {{"markdown", "# Map"}, {"warnings", json::array()}}, "# Map"},
      {"knowledge map with a warning", "map",
       {{"markdown", "# Map"}, {"warnings", {"skills not found: a"}}},
       "<!-- warnings: skills not found: a -->\n\n# Map"},
      {"a converter's answer naming a deck: the artifact only", "conv",
       {{"markdown", "# D"}, {"pptxPath", "x.pptx"}, {"warnings", {"w"}}},
       "<!-- artifact: x.pptx -->"},
      {"a map reads no deck: keys outside its record are not read", "map",
       {{"markdown", "# Map"}, {"pptxPath", "x.pptx"}, {"warnings", {"w"}}},
       "<!-- warnings: w -->\n\n# Map"},
  };
  for (const Case& c : cases) {
    // Adds the case's name to each failure reported in this pass of the loop.
    SCOPED_TRACE(c.name);
    answer(commands.at(c.tool_id), c.answer);
    auto result = run(node(c.tool_id, c.params), c.previous);
    ASSERT_TRUE(result.ok()) << result.error().display();
    EXPECT_EQ(result->status, StepStatus::Completed);
    EXPECT_EQ(result->output, c.output);
    const std::vector<json> sent = events();
    ASSERT_EQ(sent.size(), 2u);
    // The event must carry the same text as the step, with bytes that are not UTF-8 already
    // replaced in both.
    EXPECT_EQ(sent[1]["output"], c.output);
  }
}

TEST_F(ToolStepTest, PresentationStepGetsTheRunsDeckPaths) {
  write_tool("deck", "presentation.generate");
  renderer_ = "/opt/presentation-renderer";
  answer("presentation.generate", deck_result("outputs/step-02-tool-step-node.pptx"));
  // The node's own output path is there to be overruled by the run's.
  auto result = run(node("deck", {{"pptxOutputPath", "/evil.pptx"}, {"model", "m"},
                                  {"payload", "p"}, {"expectedSlideCount", "1"}}));
  ASSERT_TRUE(result.ok());
  const json& params = calls_->front();
  EXPECT_EQ(params["rendererPath"], "/opt/presentation-renderer");
  EXPECT_EQ(params["pptxRelativePath"], "outputs/step-02-tool-step-node.pptx");
  EXPECT_EQ(params["pptxOutputPath"],
            (*runs_dir_ / "run-1" / "outputs/step-02-tool-step-node.pptx").string());
  // A model is named here, so routing settles the flag; without one it would stay null.
  EXPECT_EQ(params["useCloud"], false);
  EXPECT_EQ(result->output, "<!-- artifact: outputs/step-02-tool-step-node.pptx -->");
}

TEST_F(ToolStepTest, AGoneHostIsAnError) {
  write_tool("probe", "api.probe");
  answer("api.probe", probe_report("# ok"));
  // Closed before the step begins, so already the start event cannot be sent and the command is
  // not reached. That is why the node can do without a targetId.
  stream_.cancel();
  auto result = run(node("probe"));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().display(), "Internal error: channel closed");
  EXPECT_TRUE(calls_->empty());
}

TEST_F(ToolStepTest, AHostLeavingMidStepEndsTheCommandAndTheStep) {
  write_tool("probe", "api.probe");
  bool command_ended = false;
  // The command closes the stream while it runs, as a host that leaves mid-step does.
  commands_.answer("api.probe", [&](const json&, const infra::CallContext& call) -> infra::Result<json> {
    // The start event has gone out by now, so the message that fails is a later one.
    stream_.cancel();
    // The command's own call ends with the host, so its child would be killed now.
    command_ended = call.cancel.stop_requested();
    // A good answer, so that the error checked below can only come from the closed stream and not
    // from the command.
    return probe_report("# ok");
  });
  auto result = run(node("probe", {{"targetId", "t"}}));
  EXPECT_TRUE(command_ended);
  // Whatever the command answered, the step did not complete; telling the host fails.
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().display(), "Internal error: channel closed");
}

}  // namespace
}  // namespace feature::workflow::step::tool

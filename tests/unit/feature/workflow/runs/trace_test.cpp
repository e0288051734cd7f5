/*
 * Checks the trace of a run, which lives as plain files in a folder named after the run id. One
 * half covers writing: prompt entries are cut to a size limit and appended as JSON lines to
 * `actions.jsonl`. The other half covers reading, where the manifest, the log and previews of the
 * output files are gathered into one value. Many cases are about what a killed process or a
 * foreign file leaves behind, and which of these the reader passes over, reads as empty or reports
 * as an error.
 */
#include "feature/workflow/runs/trace.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "feature/workflow/runs/artifacts.h"
#include "support/temp_dir.h"

namespace feature::workflow::runs {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::StartsWith;
using test_support::read_text;
using test_support::TempDir;
using test_support::write_text;

// Three bytes in UTF-8, added after the cut and not counted in the limit: a cut text can reach
// 8192 + 3 = 8195 bytes.
const std::string kEllipsis = "\u2026";

// The limit is 8192 bytes, not characters, and a cut never splits a character. Text within the
// limit comes back unchanged, with its outer spaces.
TEST(TraceTest, TruncateTraceCutsAtACharacterBoundary) {
  const std::string a8190(8190, 'a');
  const std::string a8191(8191, 'a');
  struct Case {
    std::string text;
    std::string expected;
  };
  // In the case with `é` and `b`, 8190 + 2 + 1 = 8193 bytes are one too many; the limit falls
  // right after the two-byte `é`, so that stays whole and only `b` is lost.
  const Case cases[] = {
      {std::string(8192, 'a'), std::string(8192, 'a')},
      {std::string(8193, 'a'), std::string(8192, 'a') + kEllipsis},
      // 8,194 bytes: the three-byte character would straddle the limit and is left out whole.
      {a8191 + "✓", a8191 + kEllipsis},
      // 8,192 bytes exactly, ending on a character boundary.
      {a8190 + "é", a8190 + "é"},
      {a8190 + "é" + "b", a8190 + "é" + kEllipsis},
      {"  padded  ", "  padded  "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(truncate_trace(c.text), c.expected) << c.text.size();
  }
}

// Takes only entries that end in a line feed, so an unfinished last line would be missing from the
// count. A blank or malformed line makes `json::parse` throw, which fails the test.
json read_lines(const fs::path& file) {
  json lines = json::array();
  const std::string text = read_text(file);
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(json::parse(text.substr(start, end - start)));
  }
  return lines;
}

TEST(TraceTest, LogStepTraceWritesThePromptEntry) {
  TempDir tmp;
  // The folder has to be there first: the logger opens a file inside it but does not create the
  // folder, as the call for `gone` shows at the end.
  fs::create_directories(tmp.path() / "r1");
  const std::string long_prompt(20000, 'p');
  StepTrace agent{.backend = "ollama",
                  .model = "llama3",
                  .system_prompt = "12345",
                  .user_prompt = "abcd",
                  .use_cloud = false};
  StepTrace mcp{.backend = "mcp",
                .model = "m",
                .system_prompt = "",
                .user_prompt = long_prompt,
                .mcp = StepTrace::Mcp{.server_id = "fs", .tool_name = "read", .response = "ok"},
                .use_cloud = true};
  // Leaves out the prompts, to check that the token estimate is then 0.
  StepTrace empty{.backend = "ollama", .model = "m"};
  ASSERT_TRUE(log_step_trace(tmp.path(), "r1", 2, "n1", agent).ok());
  ASSERT_TRUE(log_step_trace(tmp.path(), "r1", 3, "n2", mcp).ok());
  ASSERT_TRUE(log_step_trace(tmp.path(), "r1", 4, "n3", empty).ok());
  // Without a runs folder the call succeeds and writes nothing, which is why three entries are
  // expected after four calls.
  ASSERT_TRUE(log_step_trace(std::nullopt, "r1", 5, "n4", agent).ok());

  const json lines = read_lines(tmp.path() / "r1" / "actions.jsonl");
  ASSERT_EQ(lines.size(), 3u);
  for (const json& line : lines) {
    EXPECT_EQ(line["stage"], "step_prompt");
    // The kind is `agent` for the MCP step too; that step is told apart only by the extra members
    // in its detail.
    EXPECT_EQ(line["kind"], "agent");
    EXPECT_EQ(line["status"], "logged");
    EXPECT_FALSE(line.contains("name"));
    EXPECT_TRUE(line["detail"].is_string());
  }
  EXPECT_EQ(lines[0]["stepIndex"], 2);
  EXPECT_EQ(lines[0]["nodeId"], "n1");
  // The detail is itself JSON text held in a string, with sorted keys and no MCP members for a
  // plain agent step. The prompts have 5 + 4 = 9 characters, and 9 / 4 is rounded up to an
  // estimate of 3.
  EXPECT_EQ(lines[0]["detail"],
            R"({"backend":"ollama","model":"llama3","systemPrompt":"12345","tokenEstimate":3,)"
            R"("useCloud":false,"userPrompt":"abcd"})");

  const json detail = json::parse(lines[1]["detail"].get<std::string>());
  // 20000 / 4 = 5000, so the estimate is taken from the whole prompt. The prompt cut to 8192
  // characters would give only about 2048.
  EXPECT_EQ(detail["tokenEstimate"], 5000);
  EXPECT_EQ(detail["userPrompt"], std::string(8192, 'p') + kEllipsis);
  EXPECT_EQ(detail["mcpServerId"], "fs");
  EXPECT_EQ(detail["toolName"], "read");
  EXPECT_EQ(detail["mcpResponse"], "ok");
  EXPECT_EQ(detail["useCloud"], true);
  EXPECT_EQ(json::parse(lines[2]["detail"].get<std::string>())["tokenEstimate"], 0);

  // A missing run folder is an error for the logger, unlike a missing runs folder.
  auto failed = log_step_trace(tmp.path(), "gone", 0, "n", agent);
  ASSERT_FALSE(failed.ok());
  EXPECT_THAT(failed.error().message(), StartsWith("open actions log: "));
}

// Each part may be absent without failing the call: the lists come out empty and the manifest
// null, but all four keys are still written.
TEST(TraceTest, ReadRunTraceOfAFolderWithOnlyACheckpoint) {
  TempDir tmp;
  write_text(tmp.path() / "r1" / "state.json", "{}");
  auto trace = read_run_trace(tmp.path(), "r1");
  ASSERT_TRUE(trace.ok()) << trace.error().message();
  EXPECT_EQ(infra::codec::encode_json(*trace).dump(),
            R"({"actions":[],"manifest":null,"outputs":[],"runId":"r1"})");
}

// Only regular files directly in `outputs` that hold valid UTF-8 get a preview. The binary file,
// the subfolder and the symbolic link are left out, the last so that text from outside the run
// folder does not show up in the trace.
TEST(TraceTest, ReadRunTraceGathersTheFolder) {
  TempDir tmp;
  const fs::path run = tmp.path() / "r1";
  write_text(run / "manifest.json", "{\n  \"runId\": \"r1\",\n  \"status\": \"running\"\n}");
  // Empty lines and lines of only spaces or tabs are skipped, and a carriage return before the
  // line feed does no harm, so three entries remain.
  write_text(run / "actions.jsonl",
             "{\"stage\":\"a\",\"n\":1}\n\n   \n{\"stage\":\"b\"}\r\n\t\n{\"stage\":\"c\"}\n");
  write_text(run / "outputs" / "step-00-agent-a.md", "hello");
  write_text(run / "outputs" / "long.json", std::string(10000, 'x'));
  write_text(run / "outputs" / "binary.bin", "\xff\xfe");
  fs::create_directories(run / "outputs" / "sub");
  write_text(run / "outputs" / "sub" / "inner.md", "hidden");
  write_text(tmp.path() / "secret.txt", "outside");
  fs::create_symlink(tmp.path() / "secret.txt", run / "outputs" / "link.md");

  auto trace = read_run_trace(tmp.path(), "r1");
  ASSERT_TRUE(trace.ok()) << trace.error().message();
  EXPECT_EQ(trace->run_id, "r1");
  EXPECT_EQ(trace->manifest, json::parse(R"({"runId":"r1","status":"running"})"));
  // The entries keep the order of the log, but the keys in each are sorted: `stage` before `n` in
  // the file becomes `n` before `stage`.
  EXPECT_EQ(trace->actions.text, R"([{"n":1,"stage":"a"},{"stage":"b"},{"stage":"c"}])");

  // Collected by path in a map, so the comparison does not depend on the order in which the files
  // are listed.
  std::map<std::string, std::string> outputs;
  for (const json& o : infra::codec::encode_json(trace->outputs)) {
    EXPECT_EQ(o.size(), 2u);
    outputs[o["path"]] = o["preview"];
  }
  EXPECT_EQ(outputs, (std::map<std::string, std::string>{
                         {"outputs/long.json", std::string(8192, 'x') + kEllipsis},
                         {"outputs/step-00-agent-a.md", "hello"},
                     }));
}

// Any valid JSON is passed on as the manifest, even a bare number. Text that breaks off or is not
// UTF-8 reads as null, and the call still succeeds, whereas a complete malformed line in the
// action log fails it.
TEST(TraceTest, ManifestThatIsNotAnObjectOrNotJson) {
  struct Case {
    const char* text;
    json manifest;
  };
  const Case cases[] = {{"42", 42}, {"{\"runId\": ", nullptr}, {"\xff", nullptr}};
  for (const Case& c : cases) {
    TempDir tmp;
    write_text(tmp.path() / "r1" / "manifest.json", c.text);
    auto trace = read_run_trace(tmp.path(), "r1");
    ASSERT_TRUE(trace.ok());
    EXPECT_EQ(trace->manifest, c.manifest) << c.text;
  }
}

// A resumed run appends to the log its killed process left: the cut entry must not run into
// the new one and make the whole log unreadable.
TEST(TraceTest, AnAppendAfterACutEntryKeepsTheLogReadable) {
  // Each pair is the log as left behind and the stages that must survive before `next`. A cut tail
  // is lost, but a tail that is whole and lacks only its line feed is kept, so the append may not
  // simply drop whatever follows the last line feed.
  const std::pair<const char*, json> cases[] = {
      {"{\"stage\":\"a\"}\n{\"stage\":\"b\",\"det", json::parse(R"(["a"])")},
      {"{\"stage\":\"a\"}\n{\"stage\":\"\xe2\x9c", json::parse(R"(["a"])")},
      {"{\"stage\":\"a\"}\n{\"stage\":\"b\"}", json::parse(R"(["a","b"])")},
      {"{\"stage\":\"b\",", json::array()},
      {"{\"stage\":\"a\"}\n   ", json::parse(R"(["a"])")},
      {"{\"stage\":\"a\"}\n", json::parse(R"(["a"])")},
  };
  for (const auto& [text, stages] : cases) {
    TempDir tmp;
    write_text(tmp.path() / "r1" / "actions.jsonl", text);
    ASSERT_TRUE(append_action_log(tmp.path(), "r1", "next", ActionFields{}).ok());
    auto trace = read_run_trace(tmp.path(), "r1");
    ASSERT_TRUE(trace.ok()) << text << ": " << trace.error().message();
    json read = json::array();
    for (const json& action : json::parse(trace->actions.text)) read.push_back(action["stage"]);
    json expected = stages;
    expected.push_back("next");
    EXPECT_EQ(read, expected) << text;
    // The append ends its own entry with a line feed, so the following one starts on a fresh line.
    EXPECT_TRUE(read_text(tmp.path() / "r1" / "actions.jsonl").ends_with("\n")) << text;
  }
}

// The same kinds of tail as above, read without an append in between: the reader has to cope with
// them by itself. What decides is whether a line is finished: a malformed finished line is an
// error, while a malformed last one without a line feed counts as cut off.
TEST(TraceTest, ActionLogEdges) {
  struct Case {
    const char* text;
    std::optional<json> actions;  // none: the call fails with the parse message
  };
  const Case cases[] = {
      // A complete bad line fails the whole call, even among good ones.
      {"{\"stage\":\"a\"}\n{\"stage\": oops}\n{\"stage\":\"c\"}\n", std::nullopt},
      // The process was killed while appending: the cut last entry is left out.
      {"{\"stage\":\"a\"}\n{\"stage\":\"b\",\"det", json::parse(R"([{"stage":"a"}])")},
      // The cut fell inside a character.
      {"{\"stage\":\"a\"}\n{\"stage\":\"\xe2\x9c", json::parse(R"([{"stage":"a"}])")},
      // A last entry that is whole but has no line feed still counts.
      {"{\"stage\":\"a\"}\n{\"stage\":\"b\"}", json::parse(R"([{"stage":"a"},{"stage":"b"}])")},
      {"{\"stage\":\"a\"}\n   ", json::parse(R"([{"stage":"a"}])")},
      // Bytes that are not UTF-8 in a complete line: the log reads as empty.
      {"{\"stage\":\"\xff\"}\n", json::array()},
      {"", json::array()},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    write_text(tmp.path() / "r1" / "actions.jsonl", c.text);
    auto trace = read_run_trace(tmp.path(), "r1");
    if (!c.actions) {
      ASSERT_FALSE(trace.ok()) << c.text;
      EXPECT_EQ(trace.error().kind(), infra::ErrorKind::Internal);
      EXPECT_THAT(trace.error().message(), StartsWith("parse actions line: "));
      continue;
    }
    ASSERT_TRUE(trace.ok()) << c.text << ": " << trace.error().message();
    // Compared as parsed JSON, so the spacing and key order of the text do not matter here.
    EXPECT_EQ(json::parse(trace->actions.text), *c.actions) << c.text;
  }
}

TEST(TraceTest, RunFolderAndIdChecks) {
  TempDir tmp;
  write_text(tmp.path() / "state.json", "{}");
  auto refused = read_run_trace(tmp.path() / "runs", "..");
  ASSERT_FALSE(refused.ok());
  // The message shows that the id itself was refused, before any question of whether the folder
  // exists; `..` would otherwise lead out of the runs folder.
  EXPECT_EQ(refused.error(), infra::AppError::invalid_params("unsafe run id: .."));

  auto missing = read_run_trace(tmp.path(), "nope");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), infra::AppError::invalid_params("run folder not found: nope"));

  write_text(tmp.path() / "plain", "file");
  // A regular file of that name is not taken for a run folder.
  EXPECT_FALSE(read_run_trace(tmp.path(), "plain").ok());

  // The run folder is the sidecar's own writing: a link standing for it is no run folder, while
  // the runs folder itself is used as given.
  write_text(tmp.path() / "real" / "actions.jsonl", "{\"stage\":\"a\"}\n");
  fs::create_directory_symlink(tmp.path() / "real", tmp.path() / "alias");
  auto linked = read_run_trace(tmp.path(), "alias");
  ASSERT_FALSE(linked.ok());
  EXPECT_EQ(linked.error(), infra::AppError::invalid_params("run folder not found: alias"));
  fs::create_directory_symlink(tmp.path(), tmp.path() / "runs-alias");
  // Here the link stands for the runs folder, and `real` beneath it is a true directory, so the
  // same log that was refused through `alias` can be read.
  auto through = read_run_trace(tmp.path() / "runs-alias", "real");
  ASSERT_TRUE(through.ok());
  EXPECT_EQ(through->actions.text, R"([{"stage":"a"}])");
}

}  // namespace
}  // namespace feature::workflow::runs

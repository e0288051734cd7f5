/*
 * Checks what a run leaves on disk: its manifest, action log, step outputs, copied inputs and
 * final output. ensure_run_dir lays out the folder first, and the other writers expect it and fail
 * when their folder is gone. Many cases compare exact names, key order and messages, since other
 * readers depend on them. The rest cover the bounds: run ids that would lead out of the runs
 * folder, links in the way, files that are too large or not plain files, and a stop request.
 */
#include "feature/workflow/runs/artifacts.h"

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <stop_token>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "feature/workflow/runs/run_folder.h"
#include "support/temp_dir.h"

namespace feature::workflow::runs {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using test_support::read_text;
using test_support::TempDir;
using test_support::write_text;

// ordered_json keeps the keys as they stand in the text, while the plain json type sorts them by
// name and would hide a changed order.
std::vector<std::string> keys_in_text_order(const std::string& text) {
  std::vector<std::string> keys;
  auto ordered = nlohmann::ordered_json::parse(text);
  for (auto it = ordered.begin(); it != ordered.end(); ++it) keys.push_back(it.key());
  return keys;
}

TEST(ArtifactsTest, EnsureRunDirLaysOutANewRun) {
  TempDir tmp;
  const fs::path runs = tmp.path() / "runs";
  ASSERT_TRUE(ensure_run_dir(runs, "r1", "wf", "My flow").ok());
  EXPECT_TRUE(fs::is_directory(runs / "r1" / "outputs"));
  EXPECT_TRUE(fs::is_directory(runs / "r1" / "inputs"));

  const std::string text = read_text(runs / "r1" / "manifest.json");
  // There is no finalOutputPath key yet: a new run has no final output, and an absent value leaves
  // its key out.
  EXPECT_EQ(keys_in_text_order(text),
            (std::vector<std::string>{"runId", "workflowId", "workflowName", "status", "createdAt",
                                      "updatedAt", "stepCount"}));
  auto manifest = nlohmann::json::parse(text);
  EXPECT_EQ(manifest["status"], "running");
  EXPECT_EQ(manifest["stepCount"], 0);
  EXPECT_EQ(manifest["workflowName"], "My flow");
  // Both times must come from one reading of the clock, or a new run could look as if it had been
  // changed already.
  EXPECT_EQ(manifest["createdAt"], manifest["updatedAt"]);
  EXPECT_THAT(text, StartsWith("{\n  \"runId\": \"r1\",\n"));
  EXPECT_NE(text.back(), '\n');
}

TEST(ArtifactsTest, WriteManifestFollowsTheRun) {
  TempDir tmp;
  ASSERT_TRUE(ensure_run_dir(tmp.path(), "r1", "wf", "Flow").ok());
  WorkflowRun run{.id = "r1",
                  .workflow_id = "wf",
                  .status = RunStatus::Completed,
                  .initial_input = "",
                  .steps = {WorkflowStepRun{.node_id = "a", .status = StepStatus::Completed, .input = ""},
                            WorkflowStepRun{.node_id = "b", .status = StepStatus::Completed, .input = ""}},
                  .created_at = "c",
                  .updated_at = "u"};
  // stepCount comes from the two steps of the run, and the times are copied from it as given. The
  // final output path adds one more key at the end.
  ASSERT_TRUE(write_manifest(tmp.path(), run, "Flow", "final-output.md").ok());
  EXPECT_EQ(read_text(tmp.path() / "r1" / "manifest.json"),
            "{\n  \"runId\": \"r1\",\n  \"workflowId\": \"wf\",\n  \"workflowName\": \"Flow\",\n"
            "  \"status\": \"completed\",\n  \"createdAt\": \"c\",\n  \"updatedAt\": \"u\",\n"
            "  \"stepCount\": 2,\n  \"finalOutputPath\": \"final-output.md\"\n}");

  // Writing a manifest does not create the run folder. This function returns the bare system text,
  // with no prefix such as the log and output writers add.
  auto status = write_manifest_file(tmp.path() / "gone", RunManifest{});
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(), os_error_text(ENOENT));
}

// A process killed while it writes the manifest or the final output must leave the old file or
// the new one: each is written beside and renamed over, never cut in place. A reader that
// opened the old file still reads it whole afterwards.
TEST(ArtifactsTest, ManifestAndFinalOutputAreReplacedWhole) {
  TempDir tmp;
  ASSERT_TRUE(ensure_run_dir(tmp.path(), "r1", "wf", "Flow").ok());
  ASSERT_TRUE(write_final_output(tmp.path(), "r1", "first answer").ok());
  const fs::path folder = tmp.path() / "r1";
  const std::string manifest_before = read_text(folder / "manifest.json");
  // Both streams are opened before the rewrite and read after it. A rename gives the name to a new
  // file while an open stream keeps the old one; a rewrite in place would show through here.
  std::ifstream old_manifest(folder / "manifest.json");
  std::ifstream old_output(folder / "final-output.md");

  WorkflowRun run{.id = "r1", .workflow_id = "wf", .status = RunStatus::Completed, .initial_input = ""};
  ASSERT_TRUE(write_manifest(tmp.path(), run, "Flow", "final-output.md").ok());
  ASSERT_TRUE(write_final_output(tmp.path(), "r1", "second answer").ok());

  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old_manifest), {}), manifest_before);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old_output), {}), "first answer");
  EXPECT_EQ(nlohmann::json::parse(read_text(folder / "manifest.json"))["status"], "completed");
  EXPECT_EQ(read_text(folder / "final-output.md"), "second answer");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // The listing must hold no temporary file once both replacements are done.
  EXPECT_THAT(names, ::testing::UnorderedElementsAre("manifest.json", "final-output.md", "outputs", "inputs"));
}

TEST(ArtifactsTest, ActionLogLinesAndTheirFailures) {
  TempDir tmp;
  fs::create_directories(tmp.path() / "r1");
  ASSERT_TRUE(append_action_log(tmp.path(), "r1", "run_complete", {.status = "completed"}).ok());
  // workflow_id and output are set here although the log line has neither: output can be long and
  // is written to its own file.
  progress::StageEvent event{.stage = progress::Stage::StepStart,
                   .run_id = "r1",
                   .workflow_id = "wf",
                   .step_index = 0,
                   .node_id = "n",
                   .agent_name = "Writer",
                   .output = "not logged",
                   .detail = "tool"};
  ASSERT_TRUE(log_stage(tmp.path(), event, StepKind::Tool, "running").ok());
  // Nothing without a runs folder or a run id.
  ASSERT_TRUE(log_stage(std::nullopt, event, StepKind::Tool, "running").ok());
  progress::StageEvent anonymous = event;
  // The run id names the folder the log lies in, so without one there is nowhere to write and the
  // call succeeds without doing anything.
  anonymous.run_id.reset();
  ASSERT_TRUE(log_stage(tmp.path(), anonymous, StepKind::Tool, "running").ok());

  const std::string text = read_text(tmp.path() / "r1" / "actions.jsonl");
  std::vector<std::string> lines;
  // Counts only lines closed by a newline; a last piece without one would be missed and the size
  // check below would fail.
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  // Two of the four calls wrote a line: the ones without a runs folder or a run id left nothing.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(keys_in_text_order(lines[0]),
            (std::vector<std::string>{"timestamp", "runId", "stage", "status"}));
  EXPECT_THAT(lines[0], HasSubstr(R"("runId":"r1","stage":"run_complete","status":"completed"})"));
  EXPECT_THAT(lines[1], HasSubstr(R"("runId":"r1","stage":"step_start","stepIndex":0,"nodeId":"n",)"
                                  R"("kind":"tool","name":"Writer","detail":"tool","status":"running"})"));

  fs::remove_all(tmp.path() / "r1");
  auto status = append_action_log(tmp.path(), "r1", "run_complete", {});
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(), "open actions log: " + os_error_text(ENOENT));
  // A late log call must not bring back the folder of a run that was deleted.
  EXPECT_FALSE(fs::exists(tmp.path() / "r1"));
}

TEST(ArtifactsTest, StepOutputFiles) {
  struct Case {
    std::uint64_t index;
    StepKind kind;
    const char* node_id;
    std::optional<std::string_view> tool_id;
    const char* output;
    const char* path;  // returned path; a file is written there unless `deck`
    bool deck;
  };
  // The marker line has blanks around it, which the search for an artifact path has to accept.
  const char* deck_output = "intro\n  <!-- artifact: outputs/deck.pptx -->  \nrest";
  const Case cases[] = {
      {3, StepKind::Agent, "Summarize notes", std::nullopt, "x", "outputs/step-03-agent-Summarize-notes.md", false},
      {123, StepKind::Agent, "n", std::nullopt, "x", "outputs/step-123-agent-n.md", false},
      {7, StepKind::Agent, "???", std::nullopt, "x", "outputs/step-07-agent-node.md", false},
      {1, StepKind::Agent, "a b/c", std::nullopt, "x", "outputs/step-01-agent-a-b-c.md", false},
      {1, StepKind::Agent, "é-x", std::nullopt, "x", "outputs/step-01-agent-x.md", false},
      {2, StepKind::Tool, "t", "api.probe", "{}", "outputs/step-02-tool-t.json", false},
      {2, StepKind::Tool, "d", "document.convert", "# md", "outputs/step-02-tool-d.md", false},
      {2, StepKind::Tool, "w", std::nullopt, "{}", "outputs/step-02-tool-w.json", false},
      {4, StepKind::Tool, "p", "presentation.generate", deck_output, "outputs/deck.pptx", true},
      {4, StepKind::Agent, "p", "presentation.generate", deck_output, "outputs/step-04-agent-p.md", false},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    fs::create_directories(tmp.path() / "r1" / "outputs");
    auto path = write_step_output(tmp.path(), "r1", c.index, c.node_id, c.kind, c.tool_id, c.output);
    ASSERT_TRUE(path.ok()) << c.path;
    EXPECT_EQ(*path, c.path);
    std::size_t files = 0;
    for (auto& e : fs::directory_iterator(tmp.path() / "r1" / "outputs")) (void)e, ++files;
    // For the deck the tool has already named its artifact, so the call returns that path and
    // writes nothing itself.
    EXPECT_EQ(files, c.deck ? 0u : 1u) << c.path;
    if (!c.deck) EXPECT_EQ(read_text(tmp.path() / "r1" / c.path), c.output);
  }

  TempDir tmp;
  fs::create_directories(tmp.path() / "r1");
  // The run folder exists but its outputs folder does not, and the writer reports this instead of
  // creating it.
  auto missing = write_step_output(tmp.path(), "r1", 0, "n", StepKind::Agent, std::nullopt, "x");
  ASSERT_FALSE(missing.ok());
  EXPECT_THAT(missing.error().message(), StartsWith("write step output: "));
}

TEST(ArtifactsTest, ExtractArtifactPath) {
  struct Case {
    const char* text;
    std::optional<std::string_view> path;
  };
  // A marker must fill its line apart from blanks around it and needs the exact opening and a
  // blank before the closing "-->", so "x-->" is no marker. A line that is not a marker is
  // skipped, as "<!--artifact: x -->" is before y. A marker with a blank path ends the search
  // instead: "later" is not returned.
  const Case cases[] = {
      {"one\ntwo\n \t<!-- artifact: x -->  \nfour", "x"},
      {"<!-- artifact: a/b c.pptx -->\r\nnext", "a/b c.pptx"},
      {"<!-- artifact:  x  -->", "x"},
      {"<!-- artifact: x-->", std::nullopt},
      {"<!-- artifact: -->", std::nullopt},
      {"<!-- artifact:    -->\n<!-- artifact: later -->", std::nullopt},
      {"<!--artifact: x -->\n<!-- artifact: y -->", "y"},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(extract_artifact_path(c.text), c.path) << c.text;
}

TEST(ArtifactsTest, AttachArtifactComment) {
  // The body is trimmed and one empty line is put after the marker.
  EXPECT_EQ(attach_markdown_artifact_comment("p", "  body \n"), "<!-- artifact: p -->\n\nbody");
  // What the writer attaches, the reader must find again, so the two forms have to change
  // together.
  EXPECT_EQ(extract_artifact_path(attach_markdown_artifact_comment("outputs/x.md", "b")),
            "outputs/x.md");
}

TEST(ArtifactsTest, CopyInputFile) {
  TempDir tmp;
  const fs::path runs = tmp.path() / "runs";
  ASSERT_TRUE(ensure_run_dir(runs, "r1", "wf", "n").ok());
  const fs::path source = tmp.path() / "src" / "notes.txt";
  write_text(source, "first");
  ::chmod(source.c_str(), 0600);
  write_text(tmp.path() / "other" / "notes.txt", "second");

  // None of these names a file: an unfilled placeholder, blanks, a folder and a missing path. That
  // is no failure, because a step's input may just as well be plain text; the result is ok and
  // holds no path.
  for (std::string candidate : {std::string("{{input}}"), std::string(" \t "),
                                (tmp.path() / "src").string(), (tmp.path() / "none").string()}) {
    auto copied = copy_input_file(runs, "r1", candidate, std::nullopt, {});
    ASSERT_TRUE(copied.ok());
    EXPECT_FALSE(copied->has_value()) << candidate;
  }
  EXPECT_TRUE(fs::is_empty(runs / "r1" / "inputs"));

  auto copied = copy_input_file(runs, "r1", "  " + source.string() + "\n", std::nullopt, {});
  ASSERT_TRUE(copied.ok()) << copied.error().message();
  // The path is returned relative to the run folder, so it still holds if the runs folder is
  // moved.
  EXPECT_EQ(copied->value_or(""), "inputs/notes.txt");
  const fs::path copy = runs / "r1" / "inputs" / "notes.txt";
  EXPECT_EQ(read_text(copy), "first");
  struct stat st {};
  ::stat(copy.c_str(), &st);
  // The source was set to 0600 above, and its copy must not be open to more users than that.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A second file of the same name takes the place of the first copy; no numbered name is made.
  ASSERT_TRUE(copy_input_file(runs, "r1", (tmp.path() / "other" / "notes.txt").string(), std::nullopt, {}).ok());
  EXPECT_EQ(read_text(copy), "second");

  // A resumed step names the copy itself: it must keep its content.
  copied = copy_input_file(runs, "r1", copy.string(), std::nullopt, {});
  ASSERT_TRUE(copied.ok()) << copied.error().message();
  EXPECT_EQ(copied->value_or(""), "inputs/notes.txt");
  // Source and destination were the same file. A copy that emptied the destination before reading
  // would have lost the text.
  EXPECT_EQ(read_text(copy), "second");

  fs::remove_all(runs / "r1" / "inputs");
  auto failed = copy_input_file(runs, "r1", source.string(), std::nullopt, {});
  ASSERT_FALSE(failed.ok());
  EXPECT_THAT(failed.error().message(), StartsWith("copy input file: "));
}

// The copy in the run folder, or none.
std::optional<std::string> input_copy_bytes(const fs::path& runs) {
  const fs::path copy = runs / "r1" / "inputs" / "notes.txt";
  // No copy and an empty copy are different results: the second gives "" and happens for a source
  // of 0 bytes.
  if (!fs::exists(copy)) return std::nullopt;
  return read_text(copy);
}

TEST(ArtifactsTest, CopyInputFileAtTheSizesAroundItsBlockAndItsBound) {
  TempDir tmp;
  const fs::path runs = tmp.path() / "runs";
  const fs::path source = tmp.path() / "in" / "notes.txt";
  const std::size_t b = kInputCopyBlock;
  // One byte either side of a full block is where a loop could drop or repeat data, and 3 * b + 7
  // needs several blocks and a short last one. The bound itself is still accepted.
  for (std::size_t size : {std::size_t{0}, b - 1, b, b + 1, 3 * b + 7, kInputCopyBytes}) {
    fs::remove_all(runs);
    ASSERT_TRUE(ensure_run_dir(runs, "r1", "wf", "n").ok());
    std::string bytes(size, '\0');
    // The bytes cycle through 'a' to 'w', so shifted data changes the content, where a single
    // repeated letter would show only a wrong length.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 23);
    write_text(source, bytes);
    auto copied = copy_input_file(runs, "r1", source.string(), std::nullopt, {});
    ASSERT_TRUE(copied.ok()) << size << ": " << copied.error().message();
    EXPECT_EQ(copied->value_or(""), "inputs/notes.txt") << size;
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both strings, up to the full
    // bound, when they differ.
    EXPECT_TRUE(input_copy_bytes(runs) == bytes) << size;
  }

  // Past the bound (a sparse file costs nothing to make): refused by its size, nothing copied.
  fs::remove_all(runs);
  ASSERT_TRUE(ensure_run_dir(runs, "r1", "wf", "n").ok());
  // The last round left a source of exactly the bound, so this adds a single byte.
  fs::resize_file(source, kInputCopyBytes + 1);
  auto refused = copy_input_file(runs, "r1", source.string(), std::nullopt, {});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "copy input file: file is larger than 64 MiB");
  EXPECT_TRUE(fs::is_empty(runs / "r1" / "inputs"));
}

TEST(ArtifactsTest, CopyInputFileReadsARepositorysFileOnlyInsideItsWorkspace) {
  TempDir tmp;
  const fs::path runs = tmp.path() / "runs";
  const fs::path ws = tmp.path() / "ws";
  write_text(tmp.path() / "outside" / "secret.txt", "secret");
  write_text(ws / "shared" / "n.txt", "shared");
  fs::create_directories(ws / "out");
  fs::create_directories(ws / "in");
  // Both links are called notes.txt so that any copy lands at the one place input_copy_bytes
  // looks. This one leads out of the workspace, and the next one stays within it.
  fs::create_symlink(tmp.path() / "outside" / "secret.txt", ws / "out" / "notes.txt");
  fs::create_symlink(ws / "shared" / "n.txt", ws / "in" / "notes.txt");
  ::mkfifo((ws / "notes.txt").c_str(), 0600);
  struct Case {
    fs::path source;
    // The workspace that a source inside it may not leave through links; none puts no such limit
    // on the source.
    std::optional<fs::path> root;
    std::optional<std::string> copied;  // none: no copy
    std::string error;                  // the failure, when there is one
  };
  // The limit applies only when the source path lies under the root. The same link out of the
  // workspace fails with root ws, yet is followed with no root or with a root elsewhere, where the
  // file counts as the user's own choice.
  const Case cases[] = {
      {ws / "out" / "notes.txt", ws, std::nullopt, "copy input file: leads outside the folder being read"},
      {ws / "in" / "notes.txt", ws, "shared", ""},
      // Outside any workspace the file is the user's own, links followed.
      {ws / "out" / "notes.txt", std::nullopt, "secret", ""},
      {ws / "out" / "notes.txt", tmp.path() / "elsewhere", "secret", ""},
      // A FIFO is no file to copy, and opening it never waits for a writer.
      {ws / "notes.txt", ws, std::nullopt, ""},
      {ws / "notes.txt", std::nullopt, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    fs::remove_all(runs);
    ASSERT_TRUE(ensure_run_dir(runs, "r1", "wf", "n").ok());
    // A blocking open of the FIFO would hang the test here, since nothing ever writes to it.
    auto copied = copy_input_file(runs, "r1", c.source.string(), c.root, {});
    const std::string shown = c.source.string() + " root " + (c.root ? c.root->string() : "-");
    if (c.error.empty()) {
      ASSERT_TRUE(copied.ok()) << shown << ": " << copied.error().message();
      EXPECT_EQ(copied->has_value(), c.copied.has_value()) << shown;
    } else {
      ASSERT_FALSE(copied.ok()) << shown;
      EXPECT_EQ(copied.error().message(), c.error) << shown;
    }
    // Checked after failures as well: a refused source must not leave a partial copy behind.
    EXPECT_EQ(input_copy_bytes(runs), c.copied) << shown;
  }
}

TEST(ArtifactsTest, CopyInputFileEndsWhenItsStopFires) {
  TempDir tmp;
  const fs::path runs = tmp.path() / "runs";
  ASSERT_TRUE(ensure_run_dir(runs, "r1", "wf", "n").ok());
  write_text(tmp.path() / "in" / "notes.txt", std::string(3 * kInputCopyBlock, 'x'));
  std::stop_source stop;
  // The stop is requested before the call, so the outcome does not depend on timing.
  stop.request_stop();
  auto copied = copy_input_file(runs, "r1", (tmp.path() / "in" / "notes.txt").string(), std::nullopt,
                                stop.get_token());
  ASSERT_FALSE(copied.ok());
  EXPECT_EQ(copied.error().message(), "copy input file: cancelled");
  // Empty means that no temporary file stays behind either when a copy is cancelled.
  EXPECT_TRUE(fs::is_empty(runs / "r1" / "inputs"));
}

TEST(ArtifactsTest, CopyInputFileWithANameThatIsNotUtf8) {
  TempDir tmp;
  ASSERT_TRUE(ensure_run_dir(tmp.path(), "r1", "wf", "n").ok());
  // The byte 0xff occurs in no valid UTF-8 text, so this name cannot go into JSON as it is.
  const fs::path source = tmp.path() / "bad\xff.txt";
  write_text(source, "x");
  auto copied = copy_input_file(tmp.path(), "r1", source.string(), std::nullopt, {});
  ASSERT_TRUE(copied.ok());
  // The whole name is replaced, extension included, while the content is copied unchanged.
  EXPECT_EQ(copied->value_or(""), "inputs/input.bin");
  EXPECT_EQ(read_text(tmp.path() / "r1" / "inputs" / "input.bin"), "x");
}

TEST(ArtifactsTest, FinalOutput) {
  TempDir tmp;
  fs::create_directories(tmp.path() / "r1");
  auto path = write_final_output(tmp.path(), "r1", "done ✓");
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(*path, "final-output.md");
  EXPECT_EQ(read_text(tmp.path() / "r1" / "final-output.md"), "done ✓");
  // The writer does not create a folder for a run that has none, so a wrong id shows up as an
  // error.
  auto failed = write_final_output(tmp.path(), "gone", "x");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "write final output: " + os_error_text(ENOENT));
}

// A run id reaches folder paths from checkpoints and requests alike: each operation checks it.
TEST(ArtifactsTest, EveryOperationRefusesAnUnsafeRunId) {
  TempDir tmp;
  // runs/.. is the folder these would write into.
  const fs::path runs = tmp.path() / "runs";
  // The runs folder and the outputs and inputs folders beside it all exist, so a writer that
  // skipped the id check would succeed and leave something to find.
  fs::create_directories(runs);
  fs::create_directories(tmp.path() / "outputs");
  fs::create_directories(tmp.path() / "inputs");
  write_text(tmp.path() / "input.txt", "x");
  const std::string id = "..";
  std::vector<infra::AppError> errors;
  // Generic because the operations return different result types; only their errors are compared.
  auto collect = [&](const auto& result) {
    if (!result.ok()) errors.push_back(result.error());
  };
  collect(ensure_run_dir(runs, id, "wf", "n"));
  collect(write_manifest(runs, WorkflowRun{.id = id}, "n", std::nullopt));
  collect(copy_input_file(runs, id, (tmp.path() / "input.txt").string(), std::nullopt, {}));
  collect(append_action_log(runs, id, "run_complete", {}));
  collect(log_stage(runs, progress::StageEvent{.stage = progress::Stage::StepStart, .run_id = id}, std::nullopt, std::nullopt));
  collect(write_step_output(runs, id, 0, "n", StepKind::Agent, std::nullopt, "x"));
  collect(write_final_output(runs, id, "x"));
  // One error for each of the seven calls. Without this count, a call that succeeded would go
  // unnoticed in the loop below.
  ASSERT_EQ(errors.size(), 7u);
  for (const auto& e : errors) EXPECT_EQ(e, infra::AppError::invalid_params("unsafe run id: .."));
  EXPECT_TRUE(fs::is_empty(tmp.path() / "outputs"));
  EXPECT_TRUE(fs::is_empty(tmp.path() / "inputs"));
  // The four entries are runs, outputs, inputs and input.txt; a fifth would be a file written
  // through "..".
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 4);
}

// The run folder is the sidecar's own writing: a link standing for it, or planted in it, is never
// written through, whichever writer meets it.
TEST(ArtifactsTest, NothingIsWrittenThroughALinkInTheRunFolder) {
  struct Case {
    const char* link;  // in runs/r1 ("" for the run folder itself), leading to outside/
    const char* target;
    std::function<bool(const fs::path& runs, const fs::path& input)> write;  // true: succeeded
  };
  auto ensure = [](const fs::path& runs, const fs::path&) { return ensure_run_dir(runs, "r1", "wf", "n").ok(); };
  auto log = [](const fs::path& runs, const fs::path&) {
    return append_action_log(runs, "r1", "run_complete", {}).ok();
  };
  auto final_output = [](const fs::path& runs, const fs::path&) {
    return write_final_output(runs, "r1", "x").ok();
  };
  auto step_output = [](const fs::path& runs, const fs::path&) {
    return write_step_output(runs, "r1", 0, "n", StepKind::Agent, std::nullopt, "x").ok();
  };
  auto copy = [](const fs::path& runs, const fs::path& input) {
    return copy_input_file(runs, "r1", input.string(), std::nullopt, {}).ok();
  };
  // The first three rows put the link in place of the run folder itself. The others plant it at a
  // file or a subfolder that the writer would open inside a real run folder. An empty target makes
  // the link lead to the outside folder, "victim" to the file in it.
  const Case cases[] = {
      {"", "", ensure},
      {"", "", log},
      {"", "", final_output},
      {"manifest.json", "victim", ensure},
      {"actions.jsonl", "victim", log},
      {"final-output.md", "victim", final_output},
      {"outputs", "", step_output},
      {"inputs", "", copy},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    const fs::path runs = tmp.path() / "runs";
    const fs::path outside = tmp.path() / "outside";
    write_text(outside / "victim", "keep");
    write_text(tmp.path() / "input.txt", "copied");
    const fs::path link = std::string(c.link).empty() ? runs / "r1" : runs / "r1" / c.link;
    fs::create_directories(runs / "r1" / "outputs");
    fs::create_directories(runs / "r1" / "inputs");
    // Clears the place for the link. With an empty link name this removes the whole run folder,
    // and the next line then only has to keep runs itself in place.
    fs::remove_all(link);
    fs::create_directories(link.parent_path());
    fs::create_symlink(outside / c.target, link);

    EXPECT_FALSE(c.write(runs, tmp.path() / "input.txt")) << c.link;
    EXPECT_EQ(read_text(outside / "victim"), "keep") << c.link;
    // The single entry is victim. An unchanged victim alone would not show a new file created
    // beside it through a folder link.
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1) << c.link;
  }

  // A link at the name an input is copied to is replaced by the copy.
  TempDir tmp;
  ASSERT_TRUE(ensure_run_dir(tmp.path(), "r1", "wf", "n").ok());
  write_text(tmp.path() / "victim", "keep");
  write_text(tmp.path() / "in" / "notes.txt", "copied");
  fs::create_symlink(tmp.path() / "victim", tmp.path() / "r1" / "inputs" / "notes.txt");
  // Here the link is at the copy's own name and the call succeeds: the name is given to a new file
  // and the link is not opened. In the table above a link in place of the inputs folder makes the
  // same call fail.
  ASSERT_TRUE(copy_input_file(tmp.path(), "r1", (tmp.path() / "in" / "notes.txt").string(), std::nullopt, {}).ok());
  EXPECT_EQ(read_text(tmp.path() / "victim"), "keep");
  EXPECT_FALSE(fs::is_symlink(tmp.path() / "r1" / "inputs" / "notes.txt"));
  EXPECT_EQ(read_text(tmp.path() / "r1" / "inputs" / "notes.txt"), "copied");
}

}  // namespace
}  // namespace feature::workflow::runs

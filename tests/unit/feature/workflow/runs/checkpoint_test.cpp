/*
 * Checks how a run's checkpoint is stored as state.json in a folder named by its run id, using
 * real files in a temporary folder for each test. Calls that change a checkpoint take the shared
 * lock set; calls that load it or ask whether it exists take just the runs folder and an id. The
 * two builders supply the values that are written and later compared with what loads. Early tests
 * pin the text form, the parse errors and what counts as a checkpoint, often by planting files by
 * hand. Later ones cover deletion, the mark for a write ahead of the row, failed and killed
 * writes, and threads competing for one lock.
 */
#include "feature/workflow/runs/checkpoint.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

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

class CheckpointTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so no lock carries over between tests. Threads
  // within one test must share this object, since writers can only exclude each other through the
  // same lock set.
  CheckpointLocks locks_;
};

// Gives a value to all fourteen keys of the text form, so a field lost in writing or reading shows
// up as a difference.
WorkflowCheckpoint full_checkpoint() {
  WorkflowCheckpoint c;
  c.run_id = "r1";
  c.workflow_id = "wf";
  c.next_step_index = 2;
  c.active_node_id = "n2";
  // The check mark must reach the file as plain UTF-8, while the line break in the next field must
  // come out escaped.
  c.initial_input = "start ✓";
  c.previous_output = "out\n";
  c.completed_steps = {WorkflowStepRun{.node_id = "n1", .status = StepStatus::Completed, .input = "i"}};
  c.execution_order = {"in", "n1", "n2"};
  c.status = RunStatus::AwaitingApproval;
  c.updated_at = "2024-05-01T12:00:00+00:00";
  c.approval_phase = ApprovalPhase::McpTool;
  c.pending_node_id = "n2";
  // The argument keys are given as b, then a. The json type sorts object keys, so the file shows a
  // first, unlike the checkpoint's own keys, which keep a fixed order.
  c.pending_mcp_call = PendingMcpCall{
      .server_id = "fs", .tool_name = "read", .arguments = nlohmann::json::parse(R"({"b":1,"a":[]})")};
  c.loop_remaining = 3;
  return c;
}

// Leaves the step index, texts, lists and optional fields at their defaults. The id is not checked
// here, so tests can also build checkpoints whose id the write must refuse.
WorkflowCheckpoint minimal_checkpoint(std::string run_id) {
  WorkflowCheckpoint c;
  c.run_id = std::move(run_id);
  c.workflow_id = "wf";
  c.status = RunStatus::Running;
  c.updated_at = "t";
  return c;
}

TEST_F(CheckpointTest, WritesPrettyTextInDeclarationOrderAndReadsItBack) {
  TempDir tmp;
  // None of these three folders exists yet, so the write has to create the parents along with the
  // run folder.
  const fs::path runs = tmp.path() / "not" / "yet" / "runs";
  ASSERT_TRUE(write_checkpoint(locks_, runs, full_checkpoint()).ok());

  // Comparing the whole text fixes the key order, the two-space indent, the compact form of an
  // empty list and the lack of a final line break.
  EXPECT_EQ(read_text(runs / "r1" / "state.json"),
            "{\n"
            "  \"runId\": \"r1\",\n"
            "  \"workflowId\": \"wf\",\n"
            "  \"nextStepIndex\": 2,\n"
            "  \"activeNodeId\": \"n2\",\n"
            "  \"initialInput\": \"start ✓\",\n"
            "  \"previousOutput\": \"out\\n\",\n"
            "  \"completedSteps\": [\n"
            "    {\n"
            "      \"nodeId\": \"n1\",\n"
            "      \"status\": \"completed\",\n"
            "      \"input\": \"i\"\n"
            "    }\n"
            "  ],\n"
            "  \"executionOrder\": [\n"
            "    \"in\",\n"
            "    \"n1\",\n"
            "    \"n2\"\n"
            "  ],\n"
            "  \"status\": \"awaiting_approval\",\n"
            "  \"updatedAt\": \"2024-05-01T12:00:00+00:00\",\n"
            "  \"approvalPhase\": \"mcp_tool\",\n"
            "  \"pendingNodeId\": \"n2\",\n"
            "  \"pendingMcpCall\": {\n"
            "    \"serverId\": \"fs\",\n"
            "    \"toolName\": \"read\",\n"
            "    \"arguments\": {\n"
            "      \"a\": [],\n"
            "      \"b\": 1\n"
            "    }\n"
            "  },\n"
            "  \"loopRemaining\": 3\n"
            "}");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(runs / "r1")) {
    names.push_back(entry.path().filename().string());
  }
  // The temporary file the write goes through must be gone once it succeeds.
  EXPECT_EQ(names, std::vector<std::string>{"state.json"});

  auto loaded = load_checkpoint(runs, "r1");
  ASSERT_TRUE(loaded.ok()) << loaded.error().message();
  ASSERT_TRUE(loaded->has_value());
  // The first star opens the result and the second the optional inside it: a load can fail,
  // succeed with nothing, or succeed with a checkpoint.
  EXPECT_EQ(**loaded, full_checkpoint());
}

TEST_F(CheckpointTest, OptionalKeysMissingOrNullLoadAsAbsentAndStayOut) {
  TempDir tmp;
  write_text(state_path(tmp.path(), "r1"),
             R"({"runId":"r1","workflowId":"wf","nextStepIndex":0,"initialInput":"",)"
             R"("previousOutput":"","completedSteps":[],"executionOrder":[],"status":"running",)"
             R"("updatedAt":"t","approvalPhase":null,"unknown":{"x":[1,2]}})");
  auto loaded = load_checkpoint(tmp.path(), "r1");
  ASSERT_TRUE(loaded.ok()) << loaded.error().message();
  ASSERT_TRUE(loaded->has_value());
  // A key that is missing (activeNodeId) and one that is null (approvalPhase) both end up equal to
  // a field that was never set, and the unknown key is passed over.
  EXPECT_EQ(**loaded, minimal_checkpoint("r1"));

  // Writing the loaded value back shows what a round trip drops: absent optionals are left out
  // instead of written as null, and the unknown key is not kept. Required lists stay even when
  // empty.
  ASSERT_TRUE(write_checkpoint(locks_, tmp.path(), **loaded).ok());
  const std::string text = read_text(state_path(tmp.path(), "r1"));
  for (const char* key : {"activeNodeId", "approvalPhase", "pendingNodeId", "pendingMcpCall",
                          "loopRemaining", "unknown"}) {
    EXPECT_THAT(text, ::testing::Not(HasSubstr(key)));
  }
  EXPECT_THAT(text, HasSubstr("\"completedSteps\": [],"));
}

TEST_F(CheckpointTest, FilesThatDoNotReadFailWithTheParseMessage) {
  // Lacks nextStepIndex and the closing brace, so each case built on it adds both along with its
  // one fault. The status "s" is not a fault: the array-form test loads a checkpoint with the same
  // word.
  const std::string good_head =
      R"({"runId":"r1","workflowId":"wf","initialInput":"","previousOutput":"",)"
      R"("completedSteps":[],"executionOrder":[],"status":"s","updatedAt":"t",)";
  struct Case {
    std::string text;
    const char* reason;
  };
  // Each reason is matched as a part of the message. The number cases mark the limits: -1 is an
  // integer out of range, 1.5 is not an integer at all, and 4294967296 is 2^32, one more than 32
  // unsigned bits can hold.
  const Case cases[] = {
      {R"({"runId":"r1","workflowId":"wf","nextStepIndex":0,"initialInput":"","previousOutput":"","executionOrder":[],"status":"s","updatedAt":"t"})",
       "missing field `completedSteps`"},
      {good_head + R"("nextStepIndex":0,"status":"s"})", "duplicate field `status`"},
      {good_head + R"("nextStepIndex":-1})", "invalid value"},
      {good_head + R"("nextStepIndex":1.5})", "invalid type"},
      {good_head + R"("nextStepIndex":0,"loopRemaining":4294967296})", "invalid value"},
      {good_head + R"("nextStepIndex":0,"pendingMcpCall":{"serverId":"s","toolName":"t"}})",
       "missing field `arguments`"},
      {R"(["r1","wf",0,null,"","",[],[],"s","t",null,null,null])",
       "invalid length 13, expected struct WorkflowCheckpoint with 14 elements"},
      {"{\"runId\":", "EOF"},
  };
  for (const Case& c : cases) {
    // A new folder for each case, so no earlier state.json can affect the result.
    TempDir tmp;
    write_text(state_path(tmp.path(), "r1"), c.text);
    auto loaded = load_checkpoint(tmp.path(), "r1");
    ASSERT_FALSE(loaded.ok()) << c.text;
    // Bad content counts as an internal error; InvalidParams is what a refused id gives.
    EXPECT_EQ(loaded.error().kind(), infra::ErrorKind::Internal);
    EXPECT_THAT(loaded.error().message(),
                StartsWith("parse checkpoint " + state_path(tmp.path(), "r1").string() + ": "));
    EXPECT_THAT(loaded.error().message(), HasSubstr(c.reason)) << c.text;
  }
}

TEST_F(CheckpointTest, NullArgumentsLoadAsNullAndTheArrayFormReads) {
  TempDir tmp;
  // The array form assigns fields by position and needs all fourteen. The thirteenth is the
  // pending call, itself an array of server id, tool name and arguments. Its null is a value for
  // arguments, whereas leaving the arguments key out of an object fails the load.
  write_text(state_path(tmp.path(), "r1"),
             R"(["other","wf",1,null,"","",[],[],"s","t",null,null,["s","t",null],null])");
  auto loaded = load_checkpoint(tmp.path(), "r1");
  ASSERT_TRUE(loaded.ok()) << loaded.error().message();
  ASSERT_TRUE((*loaded)->pending_mcp_call.has_value());
  EXPECT_TRUE((*loaded)->pending_mcp_call->arguments.is_null());
  // The stored run id is returned as it stands.
  EXPECT_EQ((*loaded)->run_id, "other");
}

TEST_F(CheckpointTest, BytesThatAreNotUtf8FailWithTheReadMessage) {
  TempDir tmp;
  // The byte 0xff occurs nowhere in valid UTF-8. The error begins with "read" and not "parse", so
  // the encoding is checked before the JSON is looked at.
  write_text(state_path(tmp.path(), "r1"), "{\"runId\":\"\xff\"}");
  auto loaded = load_checkpoint(tmp.path(), "r1");
  ASSERT_FALSE(loaded.ok());
  EXPECT_THAT(loaded.error().message(),
              StartsWith("read checkpoint " + state_path(tmp.path(), "r1").string() + ": "));
}

TEST_F(CheckpointTest, WhatCountsAsACheckpoint) {
  TempDir tmp;
  const fs::path runs = tmp.path();
  fs::create_directories(runs / "empty");
  // What an interrupted first write can leave behind: a temporary file alone is no checkpoint.
  write_text(runs / "tmp-only" / "state.json.tmp", "{}");
  fs::create_directories(runs / "dir" / "state.json");
  fs::create_directories(runs / "linked");
  ASSERT_TRUE(write_checkpoint(locks_, runs, minimal_checkpoint("real")).ok());
  // The run folder is the sidecar's own writing: a link in it is none of its files.
  fs::create_symlink(runs / "real" / "state.json", runs / "linked" / "state.json");
  // A link in place of the run folder is turned down too, even though it leads to a folder with a
  // real checkpoint.
  fs::create_symlink(runs / "real", runs / "folder-link");
  fs::create_directories(runs / "zero");
  // Reading this device would never reach an end, so the load has to find out what kind of file it
  // has before reading.
  fs::create_symlink("/dev/zero", runs / "zero" / "state.json");
  fs::create_directories(runs / "fifo");
  // Opening a FIFO for reading normally blocks until a writer appears, so a load that opened it in
  // the ordinary way would hang this test.
  ASSERT_EQ(::mkfifo((runs / "fifo" / "state.json").c_str(), 0600), 0);

  struct Case {
    const char* id;
    bool present;
  };
  // Both calls must agree on every row, and absence is a successful load with an empty optional,
  // not an error.
  for (const Case& c : {Case{"missing", false}, Case{"empty", false}, Case{"tmp-only", false},
                        Case{"dir", false}, Case{"real", true}, Case{"linked", false},
                        Case{"folder-link", false}, Case{"zero", false}, Case{"fifo", false}}) {
    EXPECT_EQ(has_checkpoint(runs, c.id), c.present) << c.id;
    auto loaded = load_checkpoint(runs, c.id);
    ASSERT_TRUE(loaded.ok()) << c.id;
    EXPECT_EQ(loaded->has_value(), c.present) << c.id;
  }
}

TEST_F(CheckpointTest, NoCheckpointIsWrittenThroughALink) {
  struct Case {
    const char* link;  // in the runs folder, leading to outside/victim (or outside/ for "r1")
    bool written;
  };
  // The run folder and the temporary file are places the write goes through, so a link there makes
  // it fail. The final name is only replaced by the rename, which acts on the link itself and
  // leaves its target alone.
  for (const Case& c : {Case{"r1", false}, Case{"r1/state.json.tmp", false}, Case{"r1/state.json", true}}) {
    TempDir tmp;
    const fs::path runs = tmp.path() / "runs";
    const fs::path outside = tmp.path() / "outside";
    write_text(outside / "victim", "keep");
    fs::create_directories(runs / "r1");
    // For "r1" this removes the empty run folder to make room for the link; for the other two
    // there is nothing to remove yet.
    fs::remove(runs / c.link);
    fs::create_symlink(std::string(c.link) == "r1" ? outside : outside / "victim", runs / c.link);

    EXPECT_EQ(write_checkpoint(locks_, runs, minimal_checkpoint("r1")).ok(), c.written) << c.link;
    EXPECT_EQ(read_text(outside / "victim"), "keep") << c.link;
    // The victim must still be the only entry, which also rules out a new file created through the
    // folder link.
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1) << c.link;
    // A link standing for the checkpoint is replaced by it.
    if (c.written) EXPECT_TRUE(load_checkpoint(runs, "r1").value().has_value()) << c.link;
  }
}

TEST_F(CheckpointTest, ACheckpointPastItsBoundIsRefusedBeforeItIsRead) {
  TempDir tmp;
  const fs::path runs = tmp.path();
  fs::create_directories(runs / "huge");
  // Sparse: its size alone refuses it, whatever it holds.
  const fs::path state = runs / "huge" / "state.json";
  // A lone brace is not valid JSON, so a load that got as far as parsing would give a different
  // message from the one expected below.
  write_text(state, "{");
  // Extends the file to one byte over the limit without writing the bytes in between.
  ASSERT_EQ(::truncate(state.c_str(), static_cast<off_t>(kCheckpointBytes + 1)), 0);
  auto loaded = load_checkpoint(runs, "huge");
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().message(),
            "read checkpoint " + state.string() + ": file is larger than 256 MiB");
}

TEST_F(CheckpointTest, RefusedIdsTouchNothing) {
  TempDir tmp;
  const fs::path runs = tmp.path() / "runs";
  write_text(runs / "state.json", "{}");  // what ".." or "" would reach from a run folder
  // An id of blanks alone is refused, although blanks around other characters are allowed. The
  // presence check has no way to report an error, so it answers false where the other three calls
  // give InvalidParams.
  for (const char* id : {"..", "", "  ", "a/b", "x\ny"}) {
    EXPECT_FALSE(has_checkpoint(runs / "sub", id)) << id;
    auto loaded = load_checkpoint(runs / "sub", id);
    auto written = write_checkpoint(locks_, runs / "sub", minimal_checkpoint(id));
    auto deleted = delete_checkpoint(locks_, runs / "sub", id);
    for (bool ok : {loaded.ok(), written.ok(), deleted.ok()}) EXPECT_FALSE(ok) << id;
    // EXPECT_FALSE does not end the test, so the error is asked for only when there is one.
    if (!loaded.ok()) EXPECT_EQ(loaded.error().kind(), infra::ErrorKind::InvalidParams);
    if (!written.ok()) EXPECT_EQ(written.error().kind(), infra::ErrorKind::InvalidParams);
    if (!deleted.ok()) EXPECT_EQ(deleted.error().kind(), infra::ErrorKind::InvalidParams);
  }
  // The ids must be checked before any folder is made, or the refused write would have left this
  // one behind.
  EXPECT_FALSE(fs::exists(runs / "sub"));
  EXPECT_EQ(read_text(runs / "state.json"), "{}");
}

TEST_F(CheckpointTest, EnrichSetsEveryRunsFlag) {
  TempDir tmp;
  ASSERT_TRUE(write_checkpoint(locks_, tmp.path(), minimal_checkpoint("yes")).ok());
  write_text(tmp.path() / "state.json", "{}");  // what the id ".." would find
  // The second run starts with its flag set, so the call must clear flags as well as set them.
  std::vector<WorkflowRun> runs = {WorkflowRun{.id = "yes"},
                                   WorkflowRun{.id = "no", .has_checkpoint = true},
                                   WorkflowRun{.id = ".."}};
  // This folder does not exist, which must give false for each run and not an error.
  enrich_runs_with_checkpoints(runs, tmp.path() / "runs-child");
  for (const auto& r : runs) EXPECT_EQ(r.has_checkpoint, false) << r.id;
  // The same vector goes through again: "yes" now turns from false to true, so an earlier answer
  // is not kept.
  enrich_runs_with_checkpoints(runs, tmp.path());
  EXPECT_EQ(runs[0].has_checkpoint, true);
  EXPECT_EQ(runs[1].has_checkpoint, false);
  EXPECT_EQ(runs[2].has_checkpoint, false);
}

TEST_F(CheckpointTest, IdWithBlanksNamesAFolderThatKeepsThem) {
  TempDir tmp;
  ASSERT_TRUE(write_checkpoint(locks_, tmp.path(), minimal_checkpoint(" r1 ")).ok());
  // Looks at the disk directly, because a write and a lookup that both trimmed the id would still
  // agree with each other.
  EXPECT_TRUE(fs::is_regular_file(tmp.path() / " r1 " / "state.json"));
  EXPECT_TRUE(has_checkpoint(tmp.path(), " r1 "));
}

TEST_F(CheckpointTest, DeleteRemovesOnlyStateJson) {
  TempDir tmp;
  // Not even the run folder exists here. Deleting is repeatable: having nothing to delete is a
  // success, as the last line checks again after a real delete.
  EXPECT_TRUE(delete_checkpoint(locks_, tmp.path(), "r1").ok());
  ASSERT_TRUE(write_checkpoint(locks_, tmp.path(), minimal_checkpoint("r1")).ok());
  write_text(tmp.path() / "r1" / "manifest.json", "{}");
  write_text(tmp.path() / "r1" / "state.json.tmp", "left over");
  ASSERT_TRUE(delete_checkpoint(locks_, tmp.path(), "r1").ok());
  EXPECT_FALSE(fs::exists(tmp.path() / "r1" / "state.json"));
  EXPECT_TRUE(fs::exists(tmp.path() / "r1" / "manifest.json"));
  EXPECT_TRUE(fs::exists(tmp.path() / "r1" / "state.json.tmp"));
  EXPECT_TRUE(delete_checkpoint(locks_, tmp.path(), "r1").ok());
}

// A write ahead of the row marks the checkpoint until the row has caught up; the mark gives way
// to nothing that stands at its name (a link is replaced, never followed), and goes with the
// checkpoint.
TEST_F(CheckpointTest, AWriteAheadOfTheRowIsMarkedUntilTheRowCatchesUp) {
  TempDir tmp;
  // The mark sits next to state.json in the run folder, so it belongs to one run.
  const fs::path mark = run_dir(tmp.path(), "r1") / kStateAheadFile;
  EXPECT_FALSE(checkpoint_ahead(tmp.path(), "r1"));
  ASSERT_TRUE(write_checkpoint_ahead(locks_, tmp.path(), full_checkpoint()).ok());
  EXPECT_TRUE(checkpoint_ahead(tmp.path(), "r1"));
  // The write ahead stores the complete checkpoint as well as the mark. The expected order is
  // write ahead, then the row, then row_caught_up, which removes the mark and leaves the
  // checkpoint.
  EXPECT_EQ(**load_checkpoint(tmp.path(), "r1"), full_checkpoint());
  ASSERT_TRUE(row_caught_up(locks_, tmp.path(), "r1").ok());
  EXPECT_FALSE(fs::exists(mark));
  EXPECT_TRUE(row_caught_up(locks_, tmp.path(), "r1").ok()) << "no mark is fine";

  const fs::path outside = tmp.path() / "outside";
  write_text(outside, "keep");
  // Puts a link where the mark goes; the next write ahead must leave an ordinary file there and
  // the link's target unchanged.
  fs::create_symlink(outside, mark);
  ASSERT_TRUE(write_checkpoint_ahead(locks_, tmp.path(), minimal_checkpoint("r1")).ok());
  EXPECT_FALSE(fs::is_symlink(mark));
  EXPECT_EQ(read_text(outside), "keep");

  // A plain write leaves a mark as it stands; a delete takes it with the checkpoint, and one
  // left alone by a crash between the two.
  ASSERT_TRUE(write_checkpoint(locks_, tmp.path(), full_checkpoint()).ok());
  EXPECT_TRUE(checkpoint_ahead(tmp.path(), "r1"));
  ASSERT_TRUE(delete_checkpoint(locks_, tmp.path(), "r1").ok());
  EXPECT_FALSE(fs::exists(state_path(tmp.path(), "r1")));
  EXPECT_FALSE(fs::exists(mark));
  // Recreates the state with a mark but no state.json, so delete cannot stop early just because
  // the checkpoint is already gone.
  write_text(mark, "");
  ASSERT_TRUE(delete_checkpoint(locks_, tmp.path(), "r1").ok());
  EXPECT_FALSE(fs::exists(mark));
  EXPECT_FALSE(checkpoint_ahead(tmp.path(), ".."));
}

TEST_F(CheckpointTest, AFailedWriteLeavesThePreviousCheckpoint) {
  TempDir tmp;
  ASSERT_TRUE(write_checkpoint(locks_, tmp.path(), minimal_checkpoint("r1")).ok());
  const std::string before = read_text(state_path(tmp.path(), "r1"));

  // A folder with something in it at the temporary name can be neither opened for writing nor
  // removed by a plain unlink. The write fails before the rename, which is why state.json keeps
  // its old bytes.
  fs::create_directories(tmp.path() / "r1" / "state.json.tmp" / "blocker");
  auto status = write_checkpoint(locks_, tmp.path(), full_checkpoint());
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().kind(), infra::ErrorKind::Internal);
  EXPECT_THAT(status.error().message(),
              StartsWith("write " + (tmp.path() / "r1" / "state.json.tmp").string() + ": "));
  EXPECT_EQ(read_text(state_path(tmp.path(), "r1")), before);

  // An ordinary file stands where the runs folder should be, so creating the run folder beneath it
  // fails and the message names that path.
  write_text(tmp.path() / "blocked", "");
  status = write_checkpoint(locks_, tmp.path() / "blocked", minimal_checkpoint("r1"));
  ASSERT_FALSE(status.ok());
  EXPECT_THAT(status.error().message(),
              StartsWith("mkdir " + (tmp.path() / "blocked" / "r1").string() + ": "));
}

TEST_F(CheckpointTest, RenameFailureIsReported) {
  TempDir tmp;
  // A file cannot be renamed onto a folder, so the write gets through its temporary file and fails
  // at the last step. The written temporary file then stays in place.
  write_text(tmp.path() / "r1" / "state.json" / "inside", "x");
  auto status = write_checkpoint(locks_, tmp.path(), minimal_checkpoint("r1"));
  ASSERT_FALSE(status.ok());
  EXPECT_THAT(status.error().message(), StartsWith("rename checkpoint: "));
  EXPECT_FALSE(read_text(tmp.path() / "r1" / "state.json.tmp").empty());
}

// A process killed at any moment of a write leaves the previous or the new checkpoint whole,
// also between a write ahead of the row and its mark's removal, which then stands.
TEST_F(CheckpointTest, KilledWriterNeverLeavesAPartialFile) {
  TempDir tmp;
  // Ties the output length to the step index, so parts of two different writes would not match.
  // Index 5 gives 65541 characters. The starting checkpoint, with index 4095, has 69631, so a
  // child's first write of 65536 is shorter and a leftover tail would show.
  auto sized = [](std::uint64_t i) {
    WorkflowCheckpoint c = full_checkpoint();
    c.next_step_index = i;
    c.previous_output.assign(64 * 1024 + i % 4096, 'x');
    return c;
  };
  auto plain = [&](std::uint64_t i) { return write_checkpoint(locks_, tmp.path(), sized(i)); };
  // No row is written here; the two calls just leave a moment between them in which a kill finds
  // the mark still standing.
  auto ahead = [&](std::uint64_t i) -> infra::Status {
    CORVANE_RETURN_IF_ERROR(write_checkpoint_ahead(locks_, tmp.path(), sized(i)));
    return row_caught_up(locks_, tmp.path(), "r1");
  };
  // A checkpoint is there before the first kill, so every round has one to check.
  ASSERT_TRUE(write_checkpoint(locks_, tmp.path(), sized(4095)).ok());
  // The fixed seed repeats the same delays on each run, from 2 to just under 22 milliseconds,
  // though where a kill lands still depends on scheduling.
  std::mt19937 random(7);
  for (int round = 0; round < 16; ++round) {
    // The child works on its own copy of the locks. The parent holds none of them at the fork and
    // only reads until the child is gone, so the copy has nothing to wait for.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (std::uint64_t i = 0;; ++i) {
        // Even rounds use plain writes and odd rounds writes ahead. _exit skips destructors and
        // exit handlers, which belong to the parent, and its exit code makes the signal check
        // below fail.
        if (!(round % 2 == 0 ? plain(i) : ahead(i)).ok()) ::_exit(3);
      }
    }
    ::usleep(2000 + random() % 20000);
    ::kill(child, SIGKILL);
    // Waiting for the child makes sure it has stopped writing before the file is checked and the
    // next round starts.
    int wstatus = 0;
    ::waitpid(child, &wstatus, 0);
    ASSERT_TRUE(WIFSIGNALED(wstatus)) << "writer failed on its own";
    ASSERT_TRUE(has_checkpoint(tmp.path(), "r1")) << "round " << round;
    auto loaded = load_checkpoint(tmp.path(), "r1");
    ASSERT_TRUE(loaded.ok()) << loaded.error().message();
    EXPECT_EQ((*loaded)->previous_output.size(), 64 * 1024 + (*loaded)->next_step_index % 4096);
  }
}

// The workflow engine and the MCP server may write one run's checkpoint at the same time, also
// through different spellings of the runs folder; they share state.json.tmp.
TEST_F(CheckpointTest, ConcurrentWritersOfOneRunNeverCorruptIt) {
  TempDir tmp;
  const fs::path runs = tmp.path() / "runs";
  fs::create_directories(runs);
  // The lock is taken by run id with no folder given, so a writer using this alias still meets
  // those using the real path.
  fs::create_directory_symlink(runs, tmp.path() / "alias");
  ASSERT_TRUE(write_checkpoint(locks_, runs, minimal_checkpoint("r1")).ok());

  std::atomic<bool> stop{false};
  std::atomic<int> bad_reads{0};
  // The reader takes no lock. It depends on the rename, which shows it either the old file or the
  // new one whole, and the write above means there is always one to find.
  std::thread reader([&] {
    while (!stop) {
      auto loaded = load_checkpoint(runs, "r1");
      if (!loaded.ok() || !loaded->has_value()) ++bad_reads;
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < 6; ++w) {
    // The writer number is captured by value because the loop goes on changing w while the threads
    // run.
    writers.emplace_back([&, w] {
      const fs::path base = w % 2 ? tmp.path() / "alias" : runs;
      WorkflowCheckpoint c = minimal_checkpoint("r1");
      for (int i = 0; i < 40; ++i) {
        // Each writer has its own letter, and lengths run from 200000 (first writer, first round)
        // down to 46100 (last writer, last round), so mixed contents or a leftover tail can be
        // seen.
        c.previous_output.assign(static_cast<std::size_t>(200000 - w * 30000 - i * 100),
                                 static_cast<char>('a' + w));
        ASSERT_TRUE(write_checkpoint(locks_, base, c).ok());
      }
    });
  }
  // The writers are joined before the reader is told to stop, so reading goes on through all the
  // writes.
  for (auto& t : writers) t.join();
  stop = true;
  reader.join();

  EXPECT_EQ(bad_reads.load(), 0);
  auto loaded = load_checkpoint(runs, "r1");
  ASSERT_TRUE(loaded.ok()) << loaded.error().message();
  const std::string& out = (*loaded)->previous_output;
  // The first checkpoint had no output, so text here came from a writer. It also has to be
  // non-empty before its first character is used below.
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.find_first_not_of(out[0]), std::string::npos);
}

TEST_F(CheckpointTest, AHeldLockKeepsOtherWritersOutAndLetsItsHolderWrite) {
  TempDir tmp;
  const fs::path runs = tmp.path() / "runs";
  fs::create_directories(runs / "r1");
  fs::create_directory_symlink(runs, tmp.path() / "alias");
  std::atomic<bool> written{false};
  // Declared outside the block so it can be joined after the lock is released. A join inside would
  // wait for a thread that is itself waiting for the lock.
  std::thread other;
  {
    auto lock = lock_checkpoint(locks_, "r1");
    // The holder writes through the ordinary call.
    WorkflowCheckpoint mine = minimal_checkpoint("r1");
    mine.next_step_index = 1;
    ASSERT_TRUE(write_checkpoint(locks_, runs, mine).ok());
    other = std::thread([&] {
      WorkflowCheckpoint theirs = minimal_checkpoint("r1");
      theirs.next_step_index = 2;
      EXPECT_TRUE(write_checkpoint(locks_, tmp.path() / "alias", theirs).ok());
      written = true;
    });
    // Gives the other thread time to start and reach the lock; without the pause, an unset flag
    // could just mean it had not run yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(written.load());
    EXPECT_EQ((*load_checkpoint(runs, "r1"))->next_step_index, 1u);
  }
  other.join();
  // The waiting write is delayed, not dropped: once the block ends it goes through and replaces
  // index 1 with 2.
  EXPECT_EQ((*load_checkpoint(runs, "r1"))->next_step_index, 2u);
}

// A run holding its lock across a slow write (a flushed replace, then a SQLite write) must not
// hold up any other run: a thousand other ids all lock, write or delete while r1's is held.
TEST_F(CheckpointTest, AHeldLockNeverHoldsUpAnotherRun) {
  TempDir tmp;
  const fs::path runs = tmp.path() / "runs";
  std::atomic<bool> done{false};
  std::thread others;
  {
    auto held = lock_checkpoint(locks_, "r1");
    others = std::thread([&] {
      for (int i = 0; i < 1000; ++i) {
        const std::string id = "other-" + std::to_string(i);
        auto lock = lock_checkpoint(locks_, id);
        // Recursive for its own holder, as the engine's read-decide-write needs.
        auto again = lock_checkpoint(locks_, id);
      }
      EXPECT_TRUE(write_checkpoint(locks_, runs, minimal_checkpoint("other-1")).ok());
      EXPECT_TRUE(delete_checkpoint(locks_, runs, "other-1").ok());
      done = true;
    });
    // Polls for up to 30 seconds (3000 waits of 10 ms) where a join could wait forever. If the
    // time runs out, the check fails, the block releases r1's lock and the join below can still
    // finish.
    for (int waited = 0; waited < 3000 && !done; ++waited) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(done.load()) << "another run waited for r1's lock";
  }
  others.join();
}

}  // namespace
}  // namespace feature::workflow::runs

/*
 * Checks the state around a run: a request is decoded from JSON, its folders are handed to an
 * execution context, and a run's progress is saved and read back. A save has two stages, first a
 * checkpoint in the runs folder and then a row in the store, and the last test fails each stage in
 * turn to pin that order. The save tests share the fixture's app, store and runs folder.
 */
#include "feature/workflow/executor/state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "infra/codec/time.h"

namespace {

using namespace feature::workflow;
using namespace feature::workflow::executor;
using ::testing::HasSubstr;
namespace codec = infra::codec;

TEST(WorkflowStreamRequestTest, ArraysMayStopAfterTheRequiredPairAndNullIsAbsent) {
  auto short_array = codec::decode_json_text<WorkflowStreamRequest>(R"(["w","in"])");
  ASSERT_TRUE(short_array.ok()) << short_array.error().message();
  EXPECT_EQ(short_array->workflow_id, "w");
  EXPECT_FALSE(short_array->runs_dir);

  // In array form position alone picks the member: slot i holds "v" plus i, so "v20" must reach
  // runs_dir and "v23", the last of 24, bundled_api_targets_dir. Slot 6 is edited_mcp_arguments
  // and gets an object. A member added in the middle would shift these numbers.
  nlohmann::json all = nlohmann::json::array();
  for (int i = 0; i < 24; ++i) all.push_back("v" + std::to_string(i));
  all[6] = {{"a", 1}};
  auto full = codec::decode_json<WorkflowStreamRequest>(all);
  ASSERT_TRUE(full.ok()) << full.error().message();
  EXPECT_EQ(full->runs_dir, "v20");
  EXPECT_EQ(full->bundled_api_targets_dir, "v23");
  EXPECT_EQ(*full->edited_mcp_arguments, (nlohmann::json{{"a", 1}}));

  // Null decodes as absent, and the unknown key "other" does not make the decode fail.
  auto object = codec::decode_json_text<WorkflowStreamRequest>(
      R"({"workflowId":"w","initialInput":"","editedMcpArguments":null,"runsDir":"","other":[1]})");
  ASSERT_TRUE(object.ok());
  EXPECT_FALSE(object->edited_mcp_arguments);
  EXPECT_EQ(object->runs_dir, "");  // an empty text is a value

  // Four refusals: an array shorter than the pair, an object without initialInput, a number where
  // text is due, and a key given twice.
  for (const char* bad : {R"(["w"])", R"({"workflowId":"w"})", R"({"workflowId":"w","initialInput":1})",
                          R"({"workflowId":"w","initialInput":"a","initialInput":"b"})"}) {
    EXPECT_FALSE(codec::decode_json_text<WorkflowStreamRequest>(bad).ok()) << bad;
  }
}

TEST(ExecutionContextTest, FoldersComeFromTheRequestUnchanged) {
  feature::AppContext app;
  WorkflowStreamRequest request;
  request.workspace_root = " ws ";
  request.agents_dir = "agents";
  request.bundled_tools_dir = "shipped-tools";
  request.api_targets_dir = "";
  request.bundled_plugins_dir = "plugins";
  // Values pass through untrimmed: " ws " keeps its spaces in both agent_dirs and skills. An
  // api_targets_dir of "" arrives as a present, empty path, while the unset tools_dir stays absent
  // and is not filled from bundled_tools_dir.
  const ExecutionContext ctx = build_execution_context(app, std::nullopt, request, {});
  EXPECT_EQ(ctx.agent_dirs.workspace_root, std::filesystem::path(" ws "));
  EXPECT_EQ(ctx.agent_dirs.agents_dir, std::filesystem::path("agents"));
  EXPECT_FALSE(ctx.agent_dirs.bundled_agents_dir);
  EXPECT_EQ(ctx.tool_dirs.bundled_tools_dir, std::filesystem::path("shipped-tools"));
  EXPECT_FALSE(ctx.tool_dirs.tools_dir);
  EXPECT_EQ(ctx.api_target_dirs.api_targets_dir, std::filesystem::path(""));
  EXPECT_EQ(ctx.skills.workspace_root, " ws ");
  EXPECT_EQ(ctx.skills.bundled_plugins_dir, "plugins");
  EXPECT_FALSE(ctx.runs_dir);
}

class SaveProgressTest : public engine_testing::EngineTest {
 protected:
  // Each name becomes one completed step, in order. The fixed 2020 times let a test tell the run's
  // own updated_at from the time of a save.
  WorkflowRun run_with_steps(std::vector<std::string> nodes) {
    WorkflowRun run;
    run.id = "run-1";
    run.workflow_id = "wf";
    run.status = "running";
    run.initial_input = "in";
    run.created_at = run.updated_at = "2020-01-01T00:00:00+00:00";
    for (auto& n : nodes) run.steps.push_back(WorkflowStepRun{.node_id = n, .status = "completed"});
    return run;
  }
};

TEST_F(SaveProgressTest, ActiveNodeIsThePendingNodeElseTheLastStep) {
  struct Case {
    std::vector<std::string> steps;
    std::optional<std::string> pending;
    std::optional<std::string> active;
  };
  const Case cases[] = {
      {{}, std::nullopt, std::nullopt},
      {{"a", "b"}, std::nullopt, "b"},
      {{"a"}, "c", "c"},
      {{}, "c", "c"},
  };
  for (const Case& c : cases) {
    CheckpointExtras extras;
    extras.pending_node_id = c.pending;
    // The order and the index 2 are the same in each case, yet the first case has no active node:
    // it comes from the pending node or the steps, not from the execution order.
    const WorkflowCheckpoint cp = build_checkpoint(run_with_steps(c.steps), {"a", "b"}, 2, "p", extras);
    EXPECT_EQ(cp.active_node_id, c.active);
    EXPECT_EQ(cp.pending_node_id, c.pending);
  }
}

TEST_F(SaveProgressTest, WritesEveryMemberAndTheTimeOfTheSave) {
  WorkflowRun run = run_with_steps({"a"});
  CheckpointExtras extras;
  extras.approval_phase = "mcp_tool";
  extras.pending_node_id = "b";
  extras.pending_mcp_call = PendingMcpCall{"srv", "tool", {{"x", 1}}};
  extras.loop_remaining = 3;
  extras.resume_at = ResumePoint{"b", 1};
  // Taken before the save, so the checkpoint's time must be equal or later; the two are compared
  // as text.
  const std::string before = codec::now_rfc3339();
  ASSERT_TRUE(save_progress(app_, runs_, run, {"in", "a", "b"}, 1, "prev", extras).ok());
  auto loaded = load_checkpoint(runs_, "run-1");
  ASSERT_TRUE(loaded.ok() && *loaded);
  const WorkflowCheckpoint& cp = **loaded;
  EXPECT_EQ(cp.next_step_index, 1u);
  EXPECT_EQ(cp.previous_output, "prev");
  EXPECT_EQ(cp.execution_order, (std::vector<std::string>{"in", "a", "b"}));
  EXPECT_EQ(cp.completed_steps, run.steps);
  EXPECT_EQ(cp.status, "running");
  EXPECT_EQ(cp.approval_phase, "mcp_tool");
  EXPECT_EQ(cp.active_node_id, "b");
  EXPECT_EQ(cp.pending_mcp_call, extras.pending_mcp_call);
  EXPECT_EQ(cp.loop_remaining, 3u);
  EXPECT_EQ(cp.resume_at, (ResumePoint{"b", 1}));
  // The save's own time, not the run's older updatedAt.
  EXPECT_GE(cp.updated_at, before);
  EXPECT_EQ(stored("run-1"), run);
}

TEST_F(SaveProgressTest, WithoutRunsFolderOnlyTheRunIsStored) {
  ASSERT_TRUE(save_progress(app_, std::nullopt, run_with_steps({}), {}, 0, "", {}).ok());
  EXPECT_EQ(stored("run-1").status, "running");
  EXPECT_FALSE(std::filesystem::exists(runs_));
}

TEST_F(SaveProgressTest, ACheckpointThatCannotBeWrittenStoresNothing) {
  WorkflowRun run = run_with_steps({});
  ASSERT_TRUE(save_progress(app_, runs_, run, {}, 0, "", {}).ok());
  // A plain file where the run folder must be.
  const std::filesystem::path blocked = dir_.path() / "blocked";
  test_support::TempDir unused;
  { std::ofstream(blocked) << "x"; }
  // The new status shows which save got through: a row still saying "running" proves the store was
  // not written once the checkpoint had failed.
  run.status = "failed";
  auto saved = save_progress(app_, blocked, run, {}, 0, "", {});
  EXPECT_FALSE(saved.ok());
  EXPECT_EQ(stored("run-1").status, "running");
  // A failing upsert is the save's error, after the checkpoint was written.
  storage_->fail_run_upserts(true);
  auto failed = save_progress(app_, runs_, run, {}, 0, "", {});
  ASSERT_FALSE(failed.ok());
  EXPECT_THAT(failed.error().display(), HasSubstr("disk full"));
  EXPECT_EQ((*load_checkpoint(runs_, "run-1"))->status, "failed");
}

}  // namespace

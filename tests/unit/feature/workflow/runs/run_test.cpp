/*
 * Fixes the JSON form of a workflow run, both as written and as read back. One shared sample run
 * is encoded to compact text and to a JSON value, and hand-written texts are decoded to check
 * optional fields, error messages and the array form. Expected texts are compared whole, so
 * renaming, adding or reordering a written field shows up here.
 */
#include "feature/workflow/runs/run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace feature::workflow::runs {
namespace {

namespace codec = infra::codec;
using ::testing::StartsWith;

// One agent step and one tool step, each leaving the other kind's optional fields unset, so the
// sample covers both present and absent keys. The initial input has a newline, quotes and
// non-ASCII letters to exercise escaping.
WorkflowRun full_run() {
  WorkflowRun run;
  run.id = "0b6f2c1e-8d1a-4c55-9f1e-2d3c4b5a6978";
  run.workflow_id = "wf";
  run.task_id = "T-1";
  run.status = RunStatus::Completed;
  run.initial_input = "line one\nline \"two\" — ünïcode";
  run.created_at = "2024-05-01T12:00:00+00:00";
  run.updated_at = "2024-05-01T12:00:01.250+00:00";
  // Set to false rather than left unset: false is written out, while an unset value drops the key
  // from the text.
  run.has_checkpoint = false;
  WorkflowStepRun agent{.node_id = "n1",
                        .agent_id = "writer",
                        .agent_name = "Writer",
                        .status = StepStatus::Completed,
                        .input = "in",
                        .output = "out",
                        .started_at = "2024-05-01T12:00:00+00:00",
                        .completed_at = "2024-05-01T12:00:01+00:00"};
  // The empty input is still written as "input":"" because that field is required. The unset
  // output and times leave no key at all.
  WorkflowStepRun tool{.node_id = "n2",
                       .tool_id = "api.probe",
                       .tool_name = "Probe",
                       .status = StepStatus::Failed,
                       .input = "",
                       .error = "boom"};
  run.steps = {agent, tool};
  return run;
}

TEST(WorkflowRunTest, CompactTextKeepsDeclarationOrderAndReadsBackEqual) {
  const WorkflowRun run = full_run();
  const std::string text = codec::encode_json_text(run);
  // The newline and quotes are escaped while the non-ASCII letters stay as they are. In the tool
  // step toolId follows nodeId directly, as the unset agent fields between them are skipped.
  EXPECT_EQ(text,
            "{\"id\":\"0b6f2c1e-8d1a-4c55-9f1e-2d3c4b5a6978\",\"workflowId\":\"wf\",\"taskId\":"
            "\"T-1\",\"status\":\"completed\",\"initialInput\":\"line one\\nline \\\"two\\\" — "
            "ünïcode\",\"steps\":[{\"nodeId\":\"n1\",\"agentId\":\"writer\",\"agentName\":"
            "\"Writer\",\"status\":\"completed\",\"input\":\"in\",\"output\":\"out\",\"startedAt\":"
            "\"2024-05-01T12:00:00+00:00\",\"completedAt\":\"2024-05-01T12:00:01+00:00\"},"
            "{\"nodeId\":\"n2\",\"toolId\":\"api.probe\",\"toolName\":\"Probe\",\"status\":"
            "\"failed\",\"input\":\"\",\"error\":\"boom\"}],\"createdAt\":"
            "\"2024-05-01T12:00:00+00:00\",\"updatedAt\":\"2024-05-01T12:00:01.250+00:00\","
            "\"hasCheckpoint\":false}");
  auto back = codec::decode_json_text<WorkflowRun>(text);
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(*back, run);
}

// nlohmann::json keeps object keys in a sorted map, so declaration order is lost on this path:
// createdAt comes first instead of id. Text whose key order matters has to come from
// encode_json_text.
TEST(WorkflowRunTest, JsonValueSortsKeys) {
  const nlohmann::json value = codec::encode_json(full_run());
  EXPECT_EQ(value.begin().key(), "createdAt");
  std::vector<std::string> step_keys;
  for (auto it = value["steps"][0].begin(); it != value["steps"][0].end(); ++it) {
    step_keys.push_back(it.key());
  }
  EXPECT_EQ(step_keys, (std::vector<std::string>{"agentId", "agentName", "completedAt", "input",
                                                 "nodeId", "output", "startedAt", "status"}));
}

// null reads the same as a missing key, and the unknown key "extra" is skipped with everything
// nested in it. Writing the run again therefore gives a shorter text, without the three nulls and
// without "extra".
TEST(WorkflowRunTest, AbsentAndNullOptionalsAreLeftOut) {
  auto run = codec::decode_json_text<WorkflowRun>(
      R"({"id":"r","workflowId":"w","taskId":null,"status":"running","initialInput":"",)"
      R"("steps":[{"nodeId":"n","status":"completed","input":"i","output":null}],)"
      R"("createdAt":"c","updatedAt":"u","hasCheckpoint":null,"extra":{"deep":[1,{"x":2}]}})");
  ASSERT_TRUE(run.ok()) << run.error().message();
  EXPECT_FALSE(run->task_id.has_value());
  EXPECT_FALSE(run->has_checkpoint.has_value());
  EXPECT_EQ(codec::encode_json_text(*run),
            R"({"id":"r","workflowId":"w","status":"running","initialInput":"",)"
            R"("steps":[{"nodeId":"n","status":"completed","input":"i"}],)"
            R"("createdAt":"c","updatedAt":"u"})");
}

TEST(WorkflowRunTest, ReadingErrors) {
  struct Case {
    const char* text;
    const char* message_start;
  };
  // With several fields missing, the first in declaration order is named: the second text lacks
  // both id and updatedAt and reports id. A duplicate key is reported even though other required
  // fields are missing too. In array form 8 elements are one short of the 9 needed, while with 10
  // all nine are read and the last is left over as trailing characters. The nested step array
  // fails by its own count, 6 of 11.
  const Case cases[] = {
      {R"({"id":"r","workflowId":"w","status":"s","initialInput":"","createdAt":"c","updatedAt":"u"})",
       "missing field `steps` at line 1 column"},
      {R"({"workflowId":"w","status":"s","initialInput":"","steps":[],"createdAt":"c"})",
       "missing field `id`"},
      {R"({"id":"r","workflowId":"w","status":"s","initialInput":"","steps":[{"nodeId":"n","status":"s"}],"createdAt":"c","updatedAt":"u"})",
       "missing field `input`"},
      {R"({"id":"r","status":"a","status":"a","workflowId":"w"})", "duplicate field `status`"},
      {R"({"id":"r","workflowId":"w","status":"s","initialInput":"","steps":[],"createdAt":"c","updatedAt":"u","hasCheckpoint":"true"})",
       "invalid type: string \"true\", expected a boolean"},
      {R"({"id":"r","workflowId":"w","status":"s","initialInput":"","steps":{},"createdAt":"c","updatedAt":"u"})",
       "invalid type: map, expected a sequence"},
      {R"("run")", "invalid type: string \"run\", expected struct WorkflowRun"},
      {R"(["r","w",null,"s","",[],"c","u"])",
       "invalid length 8, expected struct WorkflowRun with 9 elements"},
      {R"(["r","w",null,"s","",[],"c","u",null,1])", "trailing characters"},
      {R"(["r","w",null,"s","",[["n",null,null,null,null,"s"]],"c","u",null])",
       "invalid length 6, expected struct WorkflowStepRun with 11 elements"},
  };
  for (const Case& c : cases) {
    auto run = codec::decode_json_text<WorkflowRun>(c.text);
    ASSERT_FALSE(run.ok()) << c.text;
    EXPECT_THAT(run.error().message(), StartsWith(c.message_start)) << c.text;
    EXPECT_THAT(run.error().message(), ::testing::HasSubstr(" at line 1 column ")) << c.text;
  }
}

// Each element stands for the field declared at its place, so an absent task id needs a null to
// keep the later ones aligned. The status text "s" is accepted on reading.
TEST(WorkflowRunTest, PositionalFormReadsInDeclarationOrder) {
  auto run = codec::decode_json_text<WorkflowRun>(
      R"(["r","w",null,"s","in",[],"c","u",true])");
  ASSERT_TRUE(run.ok()) << run.error().message();
  EXPECT_EQ(run->id, "r");
  EXPECT_EQ(run->initial_input, "in");
  // Comparing the optional with true also fails when it is empty, so no separate has_value check
  // is needed.
  EXPECT_EQ(run->has_checkpoint, true);
  EXPECT_FALSE(run->task_id.has_value());
}

}  // namespace
}  // namespace feature::workflow::runs

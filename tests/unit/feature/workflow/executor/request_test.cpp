/*
 * Checks how a workflow request is decoded from JSON, either as an object with named members or as
 * an array whose positions stand for the fields. It then follows the folder fields from the
 * decoded request into the settings for each catalog. Since array fields are told apart by
 * position alone, the tests fill the slots with numbered values and look for those numbers
 * afterwards.
 */
#include "feature/workflow/executor/request.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "infra/codec/record.h"

namespace {

using namespace feature::workflow::executor;
namespace codec = infra::codec;

// The workflow id and the initial input are required in both forms; the rest may be missing. A
// null member counts as missing, and an unknown one such as "other" is ignored.
TEST(WorkflowStreamRequestTest, ArraysMayStopAfterTheRequiredPairAndNullIsAbsent) {
  auto short_array = codec::decode_json_text<WorkflowStreamRequest>(R"(["w","in"])");
  ASSERT_TRUE(short_array.ok()) << short_array.error().message();
  EXPECT_EQ(short_array->workflow_id, "w");
  EXPECT_FALSE(short_array->runs_dir);

  nlohmann::json all = nlohmann::json::array();
  // Each slot holds its own index as text, so "v20" in runs_dir proves that the field is read from
  // position 20.
  for (int i = 0; i < 24; ++i) all.push_back("v" + std::to_string(i));
  // Slot 6 holds the edited MCP arguments, which are JSON and not text, so an object goes there.
  all[6] = {{"a", 1}};
  auto full = codec::decode_json<WorkflowStreamRequest>(all);
  ASSERT_TRUE(full.ok()) << full.error().message();
  EXPECT_EQ(full->runs_dir, "v20");
  EXPECT_EQ(full->bundled_api_targets_dir, "v23");
  EXPECT_EQ(*full->edited_mcp_arguments, (nlohmann::json{{"a", 1}}));

  auto object = codec::decode_json_text<WorkflowStreamRequest>(
      R"({"workflowId":"w","initialInput":"","editedMcpArguments":null,"runsDir":"","other":[1]})");
  ASSERT_TRUE(object.ok());
  EXPECT_FALSE(object->edited_mcp_arguments);
  EXPECT_EQ(object->runs_dir, "");  // an empty text is a value

  // Refused are an array without the input, an object without it, an input of the wrong type and a
  // repeated member. The repeat has to be tested as text, because a parsed JSON object holds each
  // key once.
  for (const char* bad : {R"(["w"])", R"({"workflowId":"w"})", R"({"workflowId":"w","initialInput":1})",
                          R"({"workflowId":"w","initialInput":"a","initialInput":"b"})"}) {
    EXPECT_FALSE(codec::decode_json_text<WorkflowStreamRequest>(bad).ok()) << bad;
  }
}

// Each catalog's two folders stand where the array puts them and reach that catalog's store,
// over the one workspace root; each is a path, which refuses a NUL.
TEST(WorkflowStreamRequestTest, EachCatalogsFoldersReachItsStore) {
  nlohmann::json all = nlohmann::json::array();
  for (int i = 0; i < 24; ++i) all.push_back("v" + std::to_string(i));
  // The edited arguments play no part here, and null leaves them out without moving the later
  // positions.
  all[6] = nullptr;
  auto request = codec::decode_json<WorkflowStreamRequest>(all);
  ASSERT_TRUE(request.ok()) << request.error().message();

  using Path = std::optional<std::filesystem::path>;
  // Holds one catalog's folders as paths under common names, so that one loop can check the four
  // differently named results.
  struct Case {
    std::string dir_key, bundled_key;
    Path workspace_root, dir, bundled_dir;
    const char* expected_dir;
    const char* expected_bundled;
  };
  const auto agents = request->agent_folders();
  const auto workflows = request->workflow_folders();
  const auto tools = request->tool_folders();
  // The API target folders go through store_params, so the check covers that conversion as well.
  const auto targets = request->api_target_folders().store_params();
  const std::vector<Case> cases = {
      {"agentsDir", "bundledAgentsDir", agents.workspace_root, agents.agents_dir,
       agents.bundled_agents_dir, "v8", "v10"},
      {"workflowsDir", "bundledWorkflowsDir", workflows.workspace_root, workflows.workflows_dir,
       workflows.bundled_workflows_dir, "v9", "v11"},
      {"toolsDir", "bundledToolsDir", tools.workspace_root, tools.tools_dir,
       tools.bundled_tools_dir, "v15", "v16"},
      {"apiTargetsDir", "bundledApiTargetsDir", targets.workspace_root, targets.api_targets_dir,
       targets.shipped_api_targets_dir, "v22", "v23"},
  };
  for (const Case& c : cases) {
    // Slot 7 is the shared workspace root; a catalog that read a neighbouring slot would show
    // another number.
    EXPECT_EQ(c.workspace_root, Path("v7")) << c.dir_key;
    EXPECT_EQ(c.dir, Path(c.expected_dir)) << c.dir_key;
    EXPECT_EQ(c.bundled_dir, Path(c.expected_bundled)) << c.bundled_key;
    for (const std::string& key : {std::string("workspaceRoot"), c.dir_key, c.bundled_key}) {
      // The explicit length of 3 keeps the NUL inside the string; without it the text would end
      // after "a" and be accepted as a plain path. One bad member is set at a time, so the refusal
      // belongs to that key.
      const nlohmann::json body = {
          {"workflowId", "w"}, {"initialInput", ""}, {key, std::string("a\0b", 3)}};
      auto refused = codec::decode_json<WorkflowStreamRequest>(body);
      ASSERT_FALSE(refused.ok()) << key;
      EXPECT_EQ(refused.error().message(), codec::kNulInPath) << key;
    }
  }
}

}  // namespace

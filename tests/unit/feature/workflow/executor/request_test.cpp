#include "feature/workflow/executor/request.h"

#include <gtest/gtest.h>

#include "infra/codec/record.h"

namespace {

using namespace feature::workflow::executor;
namespace codec = infra::codec;

TEST(WorkflowStreamRequestTest, ArraysMayStopAfterTheRequiredPairAndNullIsAbsent) {
  auto short_array = codec::decode_json_text<WorkflowStreamRequest>(R"(["w","in"])");
  ASSERT_TRUE(short_array.ok()) << short_array.error().message();
  EXPECT_EQ(short_array->workflow_id, "w");
  EXPECT_FALSE(short_array->runs_dir);

  nlohmann::json all = nlohmann::json::array();
  for (int i = 0; i < 24; ++i) all.push_back("v" + std::to_string(i));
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

  for (const char* bad : {R"(["w"])", R"({"workflowId":"w"})", R"({"workflowId":"w","initialInput":1})",
                          R"({"workflowId":"w","initialInput":"a","initialInput":"b"})"}) {
    EXPECT_FALSE(codec::decode_json_text<WorkflowStreamRequest>(bad).ok()) << bad;
  }
}

}  // namespace

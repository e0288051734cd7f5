/*
 * Tests the cancel command against a flag reached through free functions of feature::workflow
 * rather than through the context. A fresh context therefore does not reset it: the tests clear it
 * before they act and again when they finish, so that no test sees another's cancel.
 */
#include "rpc/commands/workflow/workflow_cancel.h"

#include <gtest/gtest.h>

#include "feature/workflow/cancel.h"
#include "infra/context.h"

namespace rpc::commands::workflow {
namespace {

TEST(WorkflowCancelCommandTest, SetsTheFlagWhateverTheParams) {
  infra::AppContext context;
  const WorkflowCancelCommand command;
  for (const auto& params : {nlohmann::json(), nlohmann::json::object(), nlohmann::json::array({1}),
                             nlohmann::json("x"), nlohmann::json(7)}) {
    SCOPED_TRACE(params.dump());
    // Each pass must see the flag go up by itself, not find it raised by the pass before.
    feature::workflow::clear_cancel();
    auto result = command.execute(params, context, {});
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result->dump(), R"({"cancelled":true})");
    EXPECT_TRUE(feature::workflow::is_cancelled());
  }
  feature::workflow::clear_cancel();
}

TEST(WorkflowCancelCommandTest, IsRegisteredUnderItsMethod) {
  infra::AppContext context;
  // The registry lives inside the context here, so the same context both finds the command and is
  // handed to it.
  context.registry = default_registry();
  feature::workflow::clear_cancel();
  auto result = context.registry.dispatch("workflow.cancel", nullptr, context, {});
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(*result, (nlohmann::json{{"cancelled", true}}));
  EXPECT_TRUE(feature::workflow::is_cancelled());
  feature::workflow::clear_cancel();
}

}  // namespace
}  // namespace rpc::commands::workflow

/*
 * Tests that the cancel command, called directly or dispatched by name, reaches the live runs held
 * by the context it is given. Three effects are looked at: the pending flag, a watch taken before
 * the call, and the stop source of a claimed run. Since that state hangs off the context, each
 * test makes its own and needs no cleaning up afterwards.
 */
#include "rpc/commands/workflow/cancel.h"

#include <gtest/gtest.h>

#include "app/default_registry.h"
#include "feature/app_context.h"
#include "feature/workflow/runs/live_runs.h"
#include "support/app_context.h"

namespace rpc::commands::workflow {
namespace {

TEST(WorkflowCancelCommandTest, SetsTheFlagWhateverTheParams) {
  const auto context = test_support::make_app_context();
  const WorkflowCancelCommand command;
  for (const auto& params : {nlohmann::json(), nlohmann::json::object(), nlohmann::json::array({1}),
                             nlohmann::json("x"), nlohmann::json(7)}) {
    SCOPED_TRACE(params.dump());
    // Starting a stream clears the flag left by the pass before; without it the check of
    // cancel_pending would hold from the second pass on even if the command did nothing.
    context->live_runs().begin_workflow_stream();
    // Taken after the stream begins and before the command, so that what fires it is this pass's
    // cancel.
    auto watch = context->live_runs().watch_cancel();
    auto result = command.execute(params, *context, CallContext{infra::never_stops()});
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result->dump(), R"({"cancelled":true})");
    EXPECT_TRUE(context->live_runs().cancel_pending());
    EXPECT_TRUE(watch.fired());
  }
}

// A run that starts later clears the flag, but not the stop of the runs under way.
TEST(WorkflowCancelCommandTest, StopsEveryRunExecutingNow) {
  const auto context = test_support::make_app_context();
  // The run must be claimed before the cancel to count as one under way.
  auto live = context->live_runs().claim("cancel-test-run", std::nullopt);
  ASSERT_TRUE(live.ok());
  ASSERT_TRUE(WorkflowCancelCommand().execute(nullptr, *context, CallContext{infra::never_stops()}).ok());
  // Clears the pending flag, so the check below shows that the run's own stop request outlives it.
  context->live_runs().begin_workflow_stream();
  EXPECT_TRUE(live->stop_source().stop_requested());
}

TEST(WorkflowCancelCommandTest, IsRegisteredUnderItsMethod) {
  const auto context = test_support::make_app_context();
  const app::CommandRegistry registry = app::default_registry();
  auto result = registry.dispatch("workflow.cancel", nullptr, *context, CallContext{infra::never_stops()});
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(*result, (nlohmann::json{{"cancelled", true}}));
  EXPECT_TRUE(context->live_runs().cancel_pending());
}

}  // namespace
}  // namespace rpc::commands::workflow

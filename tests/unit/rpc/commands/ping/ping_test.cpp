/*
 * Exercises the ping command along two paths: straight through execute, with params of several
 * JSON kinds that must not change the reply, and through the default registry, which must find it
 * by name. Both run over a fresh test context and a stop source that never fires.
 */
#include "rpc/commands/ping/ping.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include "app/default_registry.h"
#include "feature/app_context.h"
#include "support/app_context.h"

namespace rpc::commands::ping {
namespace {

TEST(PingTest, AnswersOkWithAnRfc3339TimestampWhateverItsParams) {
  const auto context = test_support::make_app_context();
  PingCommand ping;
  for (const auto& params : {nlohmann::json(), nlohmann::json::object(), nlohmann::json::array({1}),
                             nlohmann::json(5), nlohmann::json("x")}) {
    auto result = ping.execute(params, *context, CallContext{infra::never_stops()});
    ASSERT_TRUE(result.ok());
    // Exactly two keys, so a field added to the reply fails here.
    ASSERT_EQ(result->size(), 2u);
    EXPECT_EQ((*result)["status"], "ok");
    // The fraction may be missing or have 3, 6 or 9 digits, and the offset must be spelled out:
    // 2024-01-02T03:04:05.123+00:00 matches, while a trailing Z or a two-digit fraction does not.
    EXPECT_THAT((*result)["timestamp"].get<std::string>(),
                ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}"
                                        "(\\.[0-9]{3}|\\.[0-9]{6}|\\.[0-9]{9})?\\+00:00"));
  }
}

TEST(PingTest, IsRegisteredUnderItsExactName) {
  app::CommandRegistry registry = app::default_registry();
  const auto context = test_support::make_app_context();
  EXPECT_TRUE(registry.dispatch("ping", nullptr, *context, CallContext{infra::never_stops()}).ok());
  // Lookup neither folds case nor trims, and the error carries the name just as it was asked for.
  for (std::string_view name : {"Ping", "ping ", "PING"}) {
    auto r = registry.dispatch(name, nullptr, *context, CallContext{infra::never_stops()});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), infra::AppError::method_not_found(std::string(name)));
  }
}

}  // namespace
}  // namespace rpc::commands::ping

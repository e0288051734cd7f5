#include "app/registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/default_registry.h"
#include "feature/app_context.h"

namespace app {
namespace {

// A command that runs on the I/O thread must answer from memory alone. Here it gets a context
// without storage, observer or supervisor: one that reaches for them fails (or crashes) the
// test instead of stalling an I/O thread in production.
TEST(RegistryTest, CommandsThatNeverBlockAnswerWithoutAnyService) {
  const CommandRegistry registry = default_registry();
  const feature::AppContext bare;
  std::vector<std::string> inline_methods;
  registry.for_each([&](const Command& command) {
    if (!command.never_blocks()) return;
    inline_methods.emplace_back(command.method());
    for (const auto& params : {nlohmann::json(), nlohmann::json::object(),
                               nlohmann::json{{"model", "llama3"}}, nlohmann::json::array({"x"})}) {
      (void)command.execute(params, bare, CallContext{});
    }
  });
  EXPECT_FALSE(inline_methods.empty());
  EXPECT_TRUE(registry.never_blocks("ping"));
  EXPECT_TRUE(registry.never_blocks("no.such.method"));
  EXPECT_FALSE(registry.never_blocks("schema.list"));
}

}  // namespace
}  // namespace app

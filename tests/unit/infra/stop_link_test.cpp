/*
 * Checks at compile time that a stop token cannot be left out by accident: the concept asks
 * whether T{} is well formed, and a wrong answer fails the build, not a run.
 */
#include "infra/stop_link.h"

#include <stop_token>

#include <gtest/gtest.h>

#include "infra/call_context.h"
#include "infra/process/supervisor.h"

namespace infra {
namespace {

template <class T>
concept BuiltWithoutAToken = requires { T{}; };

TEST(RequiredStopTest, AStructHoldingOneIsNotBuiltWithoutNamingItsToken) {
  static_assert(BuiltWithoutAToken<std::stop_token>);  // the silent never-firing default
  static_assert(!BuiltWithoutAToken<RequiredStop>);
  static_assert(!BuiltWithoutAToken<process::ChildSpec>);
  static_assert(!BuiltWithoutAToken<CallContext>);
}

}  // namespace
}  // namespace infra

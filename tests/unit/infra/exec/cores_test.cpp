#include "infra/exec/cores.h"

#include <sched.h>

#include <thread>

#include <gtest/gtest.h>

namespace infra::exec {
namespace {

// The count follows the calling thread's mask, as a process started under a narrower one sees.
TEST(UsableCoresTest, FollowsTheAffinityMaskNotTheMachine) {
  cpu_set_t all;
  CPU_ZERO(&all);
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(usable_cores(), static_cast<unsigned>(CPU_COUNT(&all)));

  int first = 0;
  while (!CPU_ISSET(first, &all)) ++first;
  unsigned narrowed = 0;
  std::thread([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    if (sched_setaffinity(0, sizeof one, &one) == 0) narrowed = usable_cores();
  }).join();
  EXPECT_EQ(narrowed, 1u);
}

}  // namespace
}  // namespace infra::exec

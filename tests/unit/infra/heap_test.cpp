#include "infra/heap.h"

#include <cstddef>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/no_memory.h"

namespace infra::heap {
namespace {

constexpr std::size_t kMiB = 1 << 20;

struct Case {
  const char* what;
  std::vector<std::size_t> seconds;  // the free figure read each second, in MiB
  std::vector<bool> trims;           // whether each second trims
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.what; }

class TrimRuleTest : public testing::TestWithParam<Case> {};

TEST_P(TrimRuleTest, TrimsAsTheFreeFigureMoves) {
  const Case& c = GetParam();
  TrimRule rule(10 * kMiB);
  std::vector<bool> trims;
  for (std::size_t free_mib : c.seconds) {
    const bool due = rule.due(free_mib * kMiB);
    if (due) rule.trimmed(free_mib * kMiB);
    trims.push_back(due);
  }
  EXPECT_EQ(trims, c.trims);
}

INSTANTIATE_TEST_SUITE_P(
    Seconds, TrimRuleTest,
    testing::Values(
        Case{"idle from the start", {10, 10, 10}, {false, false, false}},
        // More than the slack freed within a second trims while the burst goes on.
        Case{"a burst", {10, 30, 60, 61}, {false, true, true, false}},
        // Less than the slack: the first still second after it trims, once.
        Case{"a burst under the slack", {14, 14, 14, 14}, {false, true, false, false}},
        Case{"freed again after a trim", {14, 14, 20, 20, 20}, {false, true, false, true, false}},
        // Less than a mebibyte freed is left alone.
        Case{"a small call", {11, 11, 11}, {false, false, false}},
        // Taken back before the second ends: the lowest figure is the reference.
        Case{"memory used again", {4, 4, 9, 9}, {false, false, false, true}}));

// In a child of its own: a tree destroyed once no memory is left. Its destructor takes memory
// to walk the tree (and a destructor that finds none ends the process): the reserve is spent on
// it.
void destroy_a_tree_with_no_memory_left() {
  give_large_blocks_back();
  nlohmann::json tree = nlohmann::json::array();
  for (int i = 0; i < 100'000; ++i) tree.push_back(i);
  test_support::take_all_memory();
  tree = nullptr;
  std::_Exit(0);
}

TEST(HeapDeathTest, ATreeDestroyedOutOfMemoryIsDestroyedOnTheReserve) {
  CORVANE_SKIP_WITHOUT_ADDRESS_CAP();
  EXPECT_EXIT(destroy_a_tree_with_no_memory_left(), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace infra::heap

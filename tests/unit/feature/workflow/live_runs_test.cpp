/*
 * Checks the table that lets a run execute only once at a time. A claim holds its run id in the
 * table until the claim object dies, and, when a runs folder is given and the run's folder exists,
 * it also holds a lock there that a second table meets. The later cases stop claimed runs:
 * stop_all fires their stop sources, while stop_deleted also marks one run as deleted and waits a
 * limited time for its claim to end.
 */
#include "feature/workflow/live_runs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "support/temp_dir.h"

namespace feature::workflow {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kRun[] = "11111111-2222-4333-8444-555555555555";

TEST(LiveRuns, ARunIsClaimedOnceUntilItsClaimEnds) {
  test_support::TempDir dir;
  dir.mkdir(kRun);
  const std::optional<fs::path> runs = dir.path();
  LiveRuns table;
  {
    auto first = table.claim(kRun, runs);
    ASSERT_TRUE(first.ok());
    // No runs folder is passed, so this refusal comes from the table's own entry and not from the
    // folder lock.
    auto second = table.claim(kRun, std::nullopt);
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().display(),
              std::string("Invalid params: run ") + kRun + " is already executing");
    // Another run is not kept out.
    EXPECT_TRUE(table.claim("other", runs).ok());
  }
  EXPECT_TRUE(table.claim(kRun, runs).ok());
}

// Two tables stand for two processes: the second one meets the first one's folder lock.
TEST(LiveRuns, TheRunFolderLockKeepsAnotherTableOut) {
  test_support::TempDir dir;
  dir.mkdir(kRun);
  const std::optional<fs::path> runs = dir.path();
  LiveRuns here;
  LiveRuns elsewhere;
  std::optional<LiveRun> held;
  {
    auto claimed = here.claim(kRun, runs);
    ASSERT_TRUE(claimed.ok());
    // The hold moves with the claim: the result dies at the brace below, yet the run stays claimed
    // until held is reset.
    held = std::move(*claimed);
  }
  EXPECT_FALSE(elsewhere.claim(kRun, runs).ok());
  // Without the runs folder only the table is asked.
  EXPECT_TRUE(elsewhere.claim(kRun, std::nullopt).ok());
  held.reset();
  EXPECT_TRUE(elsewhere.claim(kRun, runs).ok());
}

TEST(LiveRuns, AFolderThatIsNotThereOrAnUnsafeIdIsClaimedInTheTableOnly) {
  test_support::TempDir dir;
  LiveRuns table;
  auto missing = table.claim(kRun, dir.path());
  ASSERT_TRUE(missing.ok());
  auto unsafe = table.claim("../escape", dir.path());
  ASSERT_TRUE(unsafe.ok());
  EXPECT_FALSE(table.claim("../escape", dir.path()).ok());
}

TEST(LiveRuns, StopAllReachesEveryClaimedRunAndNoLaterOne) {
  LiveRuns table;
  auto a = table.claim("a", std::nullopt);
  auto b = table.claim("b", std::nullopt);
  ASSERT_TRUE(a.ok() && b.ok());
  table.stop_all();
  auto later = table.claim("c", std::nullopt);
  ASSERT_TRUE(later.ok());
  EXPECT_TRUE(a->stop_source().stop_requested());
  EXPECT_TRUE(b->stop_source().stop_requested());
  EXPECT_FALSE(later->stop_source().stop_requested());
  EXPECT_FALSE(a->deleted());
}

TEST(LiveRuns, ADeleteMarksStopsAndWaitsForTheClaimToEnd) {
  LiveRuns table;
  // False means that no such run was claimed. True does not promise that the run ended, as the
  // last test shows.
  EXPECT_FALSE(table.stop_deleted("none", 10ms));
  std::optional<LiveRun> live;
  {
    auto claimed = table.claim(kRun, std::nullopt);
    ASSERT_TRUE(claimed.ok());
    live = std::move(*claimed);
  }
  std::stop_token token = live->stop_source().get_token();
  std::atomic<bool> ended{false};
  std::thread task([&] {
    // The run's task sees the stop, then ends (its claim goes with it).
    while (!token.stop_requested()) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(live->deleted());
    // Set before the reset, because the reset is what lets stop_deleted return and the main thread
    // read this flag.
    ended = true;
    live.reset();
  });
  EXPECT_TRUE(table.stop_deleted(kRun, 60s));
  EXPECT_TRUE(ended.load());
  task.join();
  EXPECT_TRUE(table.claim(kRun, std::nullopt).ok());
}

TEST(LiveRuns, ADeleteGivesUpWaitingForARunThatDoesNotEnd) {
  LiveRuns table;
  auto live = table.claim(kRun, std::nullopt);
  ASSERT_TRUE(live.ok());
  EXPECT_TRUE(table.stop_deleted(kRun, 20ms));
  EXPECT_TRUE(live->deleted());
}

}  // namespace
}  // namespace feature::workflow

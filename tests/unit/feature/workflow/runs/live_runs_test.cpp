#include "feature/workflow/runs/live_runs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "support/temp_dir.h"

namespace feature::workflow::runs {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kRun[] = "11111111-2222-4333-8444-555555555555";

// Claims the run while `current` ends 50 ms later on another thread.
infra::Result<LiveRun> claim_as_it_ends(LiveRuns& table, std::optional<LiveRun>& current,
                                        const std::optional<fs::path>& runs) {
  std::thread ends([&] {
    std::this_thread::sleep_for(50ms);
    current.reset();
  });
  auto claimed = table.claim(kRun, runs);
  ends.join();
  return claimed;
}

TEST(LiveRuns, ARunIsClaimedOnceUntilItsClaimEnds) {
  test_support::TempDir dir;
  dir.mkdir(kRun);
  const std::optional<fs::path> runs = dir.path();
  LiveRuns table;
  {
    auto first = table.claim(kRun, runs);
    ASSERT_TRUE(first.ok());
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

TEST(LiveRuns, ACancelReachesEveryClaimedRunAndNoLaterOne) {
  LiveRuns table;
  auto a = table.claim("a", std::nullopt);
  auto b = table.claim("b", std::nullopt);
  ASSERT_TRUE(a.ok() && b.ok());
  table.cancel_all();
  auto later = table.claim("c", std::nullopt);
  ASSERT_TRUE(later.ok());
  EXPECT_TRUE(a->stop_source().stop_requested());
  EXPECT_TRUE(b->stop_source().stop_requested());
  EXPECT_FALSE(later->stop_source().stop_requested());
  EXPECT_FALSE(a->deleted());
}

// A watch fires for a cancel made after it was taken, until a workflow stream begins.
TEST(LiveRuns, OnlyACancelMadeAfterTheWatchWasTakenFiresIt) {
  struct Case {
    const char* name;
    bool cancel_before_watch;
    bool cancel_after_watch;
    bool cleared_after;
    bool fired;
  };
  const Case cases[] = {
      {"none", false, false, false, false},
      {"stale cancel from before", true, false, false, false},
      {"cancel while under way", false, true, false, true},
      {"stale then fresh", true, true, false, true},
      {"cleared by a workflow stream", false, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LiveRuns table;
    if (c.cancel_before_watch) table.cancel_all();
    const CancelWatch watch = table.watch_cancel();
    if (c.cancel_after_watch) table.cancel_all();
    if (c.cleared_after) table.begin_workflow_stream();
    EXPECT_EQ(watch.fired(), c.fired);
    EXPECT_EQ(table.cancel_pending(),
              (c.cancel_before_watch || c.cancel_after_watch) && !c.cleared_after);
  }
  EXPECT_FALSE(CancelWatch().fired());
}

// A workflow stream lets a pending cancel go as it begins; one made while its run was not yet
// claimed stops the run at its claim.
TEST(LiveRuns, ARunIsStoppedAtItsClaimByACancelItsStreamSaw) {
  LiveRuns table;
  table.cancel_all();
  const CancelWatch before = table.begin_workflow_stream();
  EXPECT_FALSE(table.cancel_pending());
  auto untouched = table.claim("a", std::nullopt, before);
  ASSERT_TRUE(untouched.ok());
  EXPECT_FALSE(untouched->stop_source().stop_requested());

  const CancelWatch during = table.begin_workflow_stream();
  table.cancel_all();
  auto stopped = table.claim("b", std::nullopt, during);
  ASSERT_TRUE(stopped.ok());
  EXPECT_TRUE(stopped->stop_source().stop_requested());
  // A stream that began since lets it go, for runs claimed later.
  table.begin_workflow_stream();
  auto later = table.claim("c", std::nullopt, during);
  ASSERT_TRUE(later.ok());
  EXPECT_FALSE(later->stop_source().stop_requested());
  EXPECT_TRUE(stopped->stop_source().stop_requested());
}

// A delete marks and stops an execution and answers at once, whatever the run waits on; a
// brief hold is no execution to mark.
TEST(LiveRuns, ADeleteMarksAndStopsAnExecutionWithoutWaitingForIt) {
  LiveRuns table;
  EXPECT_FALSE(table.stop_deleted("none"));
  auto held = table.hold("held", std::nullopt);
  ASSERT_TRUE(held.ok());
  EXPECT_FALSE(table.stop_deleted("held"));
  EXPECT_FALSE(held->deleted());
  auto live = table.claim(kRun, std::nullopt);
  ASSERT_TRUE(live.ok());
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_TRUE(table.stop_deleted(kRun));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
  EXPECT_TRUE(live->deleted());
  EXPECT_TRUE(live->stop_source().stop_requested());
  EXPECT_TRUE(table.executing(kRun)) << "its claim ends with its task";
}

// A hold (a completion recorded, a delete) and an execution of one run exclude each other; a
// hold is waited for, an execution is not.
TEST(LiveRuns, HoldsAreWaitedForAndExecutionsAreNot) {
  test_support::TempDir dir;
  dir.mkdir(kRun);
  const std::optional<fs::path> runs = dir.path();
  LiveRuns table;
  {
    auto executing = table.claim(kRun, runs);
    ASSERT_TRUE(executing.ok());
    auto refused = table.hold(kRun, runs, 5s);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), already_executing(kRun));
  }
  std::optional<LiveRun> held;
  {
    auto first = table.hold(kRun, runs);
    ASSERT_TRUE(first.ok());
    held = std::move(*first);
  }
  EXPECT_FALSE(table.hold(kRun, runs, 20ms).ok()) << "a hold that outlasts the wait";
  EXPECT_TRUE(claim_as_it_ends(table, held, runs).ok()) << "the execution came after the hold";
}

// A resume sent as soon as a run reads paused meets the execution that stored it still ending:
// it waits for that end instead of being refused, while a running execution is refused at once.
TEST(LiveRuns, AnEndingExecutionIsWaitedForARunningOneIsNot) {
  test_support::TempDir dir;
  dir.mkdir(kRun);
  const std::optional<fs::path> runs = dir.path();
  LiveRuns table;
  std::optional<LiveRun> executing;
  {
    auto first = table.claim(kRun, runs);
    ASSERT_TRUE(first.ok());
    executing = std::move(*first);
  }
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_FALSE(table.claim(kRun, runs).ok());
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s) << "a running execution is not waited for";

  executing->mark_ending();
  EXPECT_FALSE(table.hold(kRun, runs, 20ms).ok()) << "an end that outlasts the wait";
  auto resumed = claim_as_it_ends(table, executing, runs);
  ASSERT_TRUE(resumed.ok()) << resumed.error().display();
  EXPECT_TRUE(table.executing(kRun));
}

// Another table stands for another process: a hold waits for its folder lock, within limits,
// and one that is not to wait (a delete's) is refused at once.
TEST(LiveRuns, AHoldWaitsForAnotherProcesssLockOnTheRunFolder) {
  test_support::TempDir dir;
  dir.mkdir(kRun);
  const std::optional<fs::path> runs = dir.path();
  LiveRuns here;
  LiveRuns elsewhere;
  std::optional<LiveRun> theirs;
  {
    auto held = elsewhere.hold(kRun, runs);
    ASSERT_TRUE(held.ok());
    theirs = std::move(*held);
  }
  EXPECT_FALSE(here.claim(kRun, runs).ok()) << "an execution does not wait";
  EXPECT_FALSE(here.hold(kRun, runs, 60s, 30ms).ok());
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_FALSE(here.hold(kRun, runs, 60s, 0ms).ok());
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
  std::thread ends([&] {
    std::this_thread::sleep_for(50ms);
    theirs.reset();
  });
  auto ours = here.hold(kRun, runs, 60s, 60s);
  ASSERT_TRUE(ours.ok());
  EXPECT_TRUE(ours->folder_locked());
  ends.join();
}

}  // namespace
}  // namespace feature::workflow::runs

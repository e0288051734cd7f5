#include "infra/watch/debouncer.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace infra::watch {
namespace {

using namespace std::chrono_literals;
using Clock = Debouncer::Clock;
using ms = std::chrono::milliseconds;

constexpr ms kQuiet = 500ms;
constexpr ms kMaxWait = 2000ms;

struct Report {
  ms at;
  std::string path;
  bool operator==(const Report&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Report& r) {
  return out << r.path << "@" << r.at.count();
}

// Drives a debouncer as the watcher thread does, over a clock that only the test moves: the
// changes of each path at the given times, a wake at every change and whenever next_due says
// so, up to `until`.
std::vector<Report> simulate(const std::map<std::string, std::vector<ms>>& changes, ms until) {
  const Clock::time_point zero{};
  std::map<ms, std::vector<std::string>> timeline;
  for (const auto& [path, times] : changes) {
    for (ms t : times) timeline[t].push_back(path);
  }
  Debouncer debouncer(kQuiet, kMaxWait);
  std::vector<Report> reports;
  auto take = [&](Clock::time_point now) {
    for (const auto& p : debouncer.take_due(now).paths) {
      reports.push_back({std::chrono::duration_cast<ms>(now - zero), p});
    }
  };
  auto next = timeline.begin();
  for (;;) {
    std::optional<Clock::time_point> wake = debouncer.next_due();
    if (next != timeline.end() && (!wake || zero + next->first < *wake)) {
      take(zero + next->first);
      for (const auto& path : next->second) debouncer.touch(path, zero + next->first);
      ++next;
      continue;
    }
    if (!wake || *wake > zero + until) break;
    take(*wake);
  }
  return reports;
}

std::vector<ms> every(ms step, ms from, ms to) {
  std::vector<ms> out;
  for (ms t = from; t <= to; t += step) out.push_back(t);
  return out;
}

TEST(DebouncerTest, ReportsWhenQuietAndAtLeastEveryLongestWaitWhileChanging) {
  struct Case {
    const char* name;
    std::map<std::string, std::vector<ms>> changes;
    std::vector<Report> reports;
  };
  const Case cases[] = {
      {"one change", {{"a", {0ms}}}, {{500ms, "a"}}},
      {"saved three times within the quiet time", {{"a", {0ms, 100ms, 200ms}}}, {{700ms, "a"}}},
      {"changes again after being reported", {{"a", {0ms, 900ms}}}, {{500ms, "a"}, {1400ms, "a"}}},
      // Written every 50 ms for 10 s: every 2 s from its first change, and its last change is
      // reported at the last of those (nothing is left for the quiet after it).
      {"written without pause",
       {{"a", every(50ms, 0ms, 9950ms)}},
       {{2000ms, "a"}, {4000ms, "a"}, {6000ms, "a"}, {8000ms, "a"}, {10000ms, "a"}}},
      // The last report at the longest wait comes before the writes stop: the quiet reports it.
      {"stops between two longest waits",
       {{"a", every(100ms, 0ms, 2400ms)}},
       {{2000ms, "a"}, {2900ms, "a"}}},
      {"a quiet path beside a busy one",
       {{"busy", every(100ms, 0ms, 4500ms)}, {"calm", {300ms}}},
       {{800ms, "calm"}, {2000ms, "busy"}, {4000ms, "busy"}, {5000ms, "busy"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(simulate(c.changes, 60s), c.reports) << c.name;
  }
}

TEST(DebouncerTest, NextDueIsTheEarlierOfQuietAndLongestWait) {
  const Clock::time_point zero{};
  Debouncer debouncer(kQuiet, kMaxWait);
  EXPECT_EQ(debouncer.next_due(), std::nullopt);
  debouncer.touch("a", zero);
  EXPECT_EQ(debouncer.next_due(), zero + kQuiet);
  debouncer.touch("a", zero + 1800ms);
  EXPECT_EQ(debouncer.next_due(), zero + kMaxWait);
  EXPECT_TRUE(debouncer.take_due(zero + 1999ms).paths.empty());
  EXPECT_EQ(debouncer.take_due(zero + kMaxWait).paths, std::vector<std::string>{"a"});
  // Unchanged since that report: its quiet ends it without a second report.
  EXPECT_EQ(debouncer.next_due(), zero + 2300ms);
  EXPECT_TRUE(debouncer.take_due(zero + 2300ms).paths.empty());
  EXPECT_EQ(debouncer.next_due(), std::nullopt);
}

// Takes what is due at each wake until nothing waits: when each loss was told.
std::vector<ms> losses_told(Debouncer& debouncer) {
  const Clock::time_point zero{};
  std::vector<ms> told;
  while (std::optional<Clock::time_point> wake = debouncer.next_due()) {
    if (debouncer.take_due(*wake).lost) told.push_back(std::chrono::duration_cast<ms>(*wake - zero));
  }
  return told;
}

TEST(DebouncerTest, PathsPastTheBoundAreALossDueAsAPathIs) {
  const Clock::time_point zero{};
  Debouncer debouncer(kQuiet, kMaxWait, {.paths = 2, .bytes = 1 << 20});
  debouncer.touch("a", zero);
  debouncer.touch("b", zero + 100ms);
  debouncer.touch("a", zero + 200ms);  // held already: no loss
  Debouncer::Due due = debouncer.take_due(zero + 700ms);
  EXPECT_EQ(due.paths, (std::vector<std::string>{"b", "a"}));
  EXPECT_FALSE(due.lost);

  debouncer.touch("c", zero + 1000ms);
  debouncer.touch("d", zero + 1000ms);
  debouncer.touch("e", zero + 1100ms);
  EXPECT_EQ(debouncer.take_due(zero + 1500ms).paths.size(), 2u);
  EXPECT_EQ(debouncer.next_due(), zero + 1600ms);
  due = debouncer.take_due(zero + 1600ms);
  EXPECT_TRUE(due.paths.empty());
  EXPECT_TRUE(due.lost);
  EXPECT_EQ(debouncer.next_due(), std::nullopt);
}

TEST(DebouncerTest, TheBytesOfThePathsAreBoundedToo) {
  const Clock::time_point zero{};
  Debouncer debouncer(kQuiet, kMaxWait, {.paths = 100, .bytes = 3});
  debouncer.touch("ab", zero);
  debouncer.touch("cd", zero);  // past the bytes
  debouncer.touch("e", zero);   // fits
  Debouncer::Due due = debouncer.take_due(zero + kQuiet);
  EXPECT_EQ(due.paths, (std::vector<std::string>{"ab", "e"}));
  EXPECT_TRUE(due.lost);
}

TEST(DebouncerTest, DebouncersThatShareATotalHoldItsBoundInAll) {
  const Clock::time_point zero{};
  auto shared = std::make_shared<PendingTotal>(PendingBound{.paths = 3, .bytes = 5});
  {
    Debouncer a(kQuiet, kMaxWait, {}, shared);
    Debouncer b(kQuiet, kMaxWait, {}, shared);
    a.touch("ab", zero);
    b.touch("cd", zero);
    b.touch("ef", zero);  // past the bytes in all: b's loss
    a.touch("g", zero);   // fits
    a.touch("h", zero);   // past the paths in all: a's loss
    Debouncer::Due due_a = a.take_due(zero + kQuiet);
    EXPECT_EQ(due_a.paths, (std::vector<std::string>{"ab", "g"}));
    EXPECT_TRUE(due_a.lost);
    // What a reported goes back to the total: b finds room again.
    b.touch("ij", zero + kQuiet);
    b.touch("k", zero + kQuiet);
    Debouncer::Due due_b = b.take_due(zero + 2 * kQuiet);
    EXPECT_EQ(due_b.paths, (std::vector<std::string>{"cd", "ij", "k"}));
    EXPECT_TRUE(due_b.lost);
    b.touch("lmnop", zero + 2 * kQuiet);  // held by b when it goes
  }
  // A debouncer that goes gives back what it held.
  Debouncer c(kQuiet, kMaxWait, {}, shared);
  c.touch("qrstu", zero);
  EXPECT_EQ(c.take_due(zero + kQuiet).paths, (std::vector<std::string>{"qrstu"}));
}

TEST(DebouncerTest, ALossThatGoesOnIsToldAtEachLongestWaitAndOnceQuiet) {
  const Clock::time_point zero{};
  Debouncer flood(kQuiet, kMaxWait, {.paths = 0, .bytes = 0});
  std::vector<ms> told;
  for (ms t : every(100ms, 0ms, 4500ms)) {
    if (flood.take_due(zero + t).lost) told.push_back(t);
    flood.touch("a", zero + t);
  }
  for (ms t : losses_told(flood)) told.push_back(t);
  EXPECT_EQ(told, (std::vector<ms>{2000ms, 4000ms, 5000ms}));
}

}  // namespace
}  // namespace infra::watch

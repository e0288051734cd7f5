#include "infra/repeated_failure.h"

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace infra {
namespace {

using namespace std::chrono_literals;
using ms = std::chrono::milliseconds;

// A failure ("E" or "F") at a time, or a success ("-").
struct Step {
  ms at;
  std::string what;
};

struct Case {
  const char* name;
  std::vector<Step> steps;
  std::vector<std::string> reports;  // "error:repeats"
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// Every `step` from `from` up to `to` (not included), failing with `what`.
std::vector<Step> every(ms step, ms from, ms to, const std::string& what) {
  std::vector<Step> steps;
  for (ms t = from; t < to; t += step) steps.push_back({t, what});
  return steps;
}

std::vector<Step> joined(std::vector<Step> a, const std::vector<Step>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Failures every 100 ms from 0 to 3 s, with a success 50 ms after each.
std::vector<Step> failing_by_turns() {
  std::vector<Step> steps;
  for (ms t = 0ms; t < 3000ms; t += 100ms) {
    steps.push_back({t, "E"});
    steps.push_back({t + 50ms, "-"});
  }
  return steps;
}

class RepeatedFailureTest : public testing::TestWithParam<Case> {};

TEST_P(RepeatedFailureTest, ReportsTheFirstAtOnceAndTheRepeatsOncePerInterval) {
  std::vector<std::string> reports;
  RepeatedFailure failures([&](std::string_view error, std::size_t repeats) {
    reports.push_back(std::string(error) + ":" + std::to_string(repeats));
  }, 1s);
  const RepeatedFailure::Clock::time_point zero{};
  for (const Step& step : GetParam().steps) {
    if (step.what == "-") {
      failures.succeeded(zero + step.at);
    } else {
      failures.failed(step.what, zero + step.at);
    }
  }
  EXPECT_EQ(reports, GetParam().reports);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, RepeatedFailureTest,
    testing::Values(
        Case{"one failure", {{0ms, "E"}, {10ms, "-"}, {5000ms, "-"}}, {"E:0"}},
        // 2.5 s of failures every 50 ms: the first, then one count a second, then the rest once
        // the failure has not come for a second.
        Case{"starved for 2.5 s", joined(every(50ms, 0ms, 2500ms, "E"), {{2500ms, "-"}, {4000ms, "-"}}),
             {"E:0", "E:20", "E:20", "E:9"}},
        // Successes between the failures (connections come and go) do not end the run.
        Case{"failing by turns", joined(failing_by_turns(), {{5000ms, "-"}}), {"E:0", "E:10", "E:10", "E:9"}},
        Case{"ended twice reports once", {{0ms, "E"}, {50ms, "E"}, {1500ms, "-"}, {1600ms, "-"}},
             {"E:0", "E:1"}},
        // After a second without it, the failure is reported at once again.
        Case{"two runs", {{0ms, "E"}, {50ms, "E"}, {500ms, "-"}, {2000ms, "E"}, {2050ms, "E"}, {4000ms, "-"}},
             {"E:0", "E:1", "E:0", "E:1"}},
        // Another text ends the run of the first.
        Case{"another failure", {{0ms, "E"}, {50ms, "E"}, {100ms, "F"}, {150ms, "E"}},
             {"E:0", "E:1", "F:0", "E:0"}}),
    [](const testing::TestParamInfo<Case>& info) {
      std::string name = info.param.name;
      for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name;
    });

}  // namespace
}  // namespace infra

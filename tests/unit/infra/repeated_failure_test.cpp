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

// A failure ("E" or "F") at a time, or the end of the failures ("-").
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

// Every 50 ms from `from` up to `to` (not included), failing with `what`.
std::vector<Step> every_50ms(ms from, ms to, const std::string& what) {
  std::vector<Step> steps;
  for (ms t = from; t < to; t += 50ms) steps.push_back({t, what});
  return steps;
}

std::vector<Step> joined(std::vector<Step> a, const std::vector<Step>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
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
      failures.ended();
    } else {
      failures.failed(step.what, zero + step.at);
    }
  }
  EXPECT_EQ(reports, GetParam().reports);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, RepeatedFailureTest,
    testing::Values(
        Case{"one failure", {{0ms, "E"}, {10ms, "-"}}, {"E:0"}},
        // 2.5 s of failures every 50 ms: the first, then one count a second, then the rest.
        Case{"starved for 2.5 s", joined(every_50ms(0ms, 2500ms, "E"), {{2500ms, "-"}}),
             {"E:0", "E:20", "E:20", "E:9"}},
        Case{"ended twice reports once", {{0ms, "E"}, {50ms, "E"}, {60ms, "-"}, {70ms, "-"}},
             {"E:0", "E:1"}},
        // After the end, the next failure is reported at once again.
        Case{"two runs", {{0ms, "E"}, {50ms, "-"}, {60ms, "E"}, {110ms, "E"}, {120ms, "-"}},
             {"E:0", "E:0", "E:1"}},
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

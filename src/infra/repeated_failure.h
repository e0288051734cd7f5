#pragma once
// RepeatedFailure: a failure that may come many times a second (an accept loop out of
// descriptors retries every few milliseconds) reported without flooding the log. The first of
// a run of failures with the same text is reported at once; its repeats are counted and
// reported together, one report per interval at most. A run goes on through successes between
// its failures (accepts out of descriptors fail and succeed by turns as connections come and
// go): it ends when its failure has not come for an interval, or when another text comes, and
// then the repeats not yet reported are. Time comes in as arguments, so the rule runs without
// a clock. Not thread-safe: one loop owns it.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace infra {

class RepeatedFailure {
 public:
  using Clock = std::chrono::steady_clock;
  // Called with the failure's text and how many repeats it stands for: 0 for the first of a run.
  using Report = std::function<void(std::string_view error, std::size_t repeats)>;

  RepeatedFailure(Report report, Clock::duration interval) : report_(std::move(report)), interval_(interval) {}

  // One failure at `now`; `now` never goes back between calls.
  void failed(std::string_view error, Clock::time_point now);
  // A success at `now`: the run ends (its repeats not yet reported are) once its failure has not
  // come for an interval, else its count is reported when an interval has passed since the last.
  void succeeded(Clock::time_point now);

 private:
  void end();

  Report report_;
  const Clock::duration interval_;
  bool failing_ = false;
  std::string error_;
  std::size_t unreported_ = 0;
  Clock::time_point last_report_{};
  Clock::time_point last_failure_{};
};

}  // namespace infra

/*
 * Counts repeats of a failure and picks the moment to report them: the time since the last failure
 * tells whether the run goes on, the time since the last report whether its count is due.
 */
#include "infra/repeated_failure.h"

namespace infra {

void RepeatedFailure::failed(std::string_view error, Clock::time_point now) {
  if (failing_ && error == error_ && now - last_failure_ <= interval_) {
    // With a 10 s interval, failures at 0, 4, 8 and 12 s report 0 repeats at 0 s and 3 at 12 s.
    ++unreported_;
    last_failure_ = now;
    if (now - last_report_ < interval_) return;
    report_(error_, unreported_);
    unreported_ = 0;
    last_report_ = now;
    return;
  }
  // Must come before error_ changes, so that leftover repeats are reported under their own text.
  end();
  failing_ = true;
  error_ = error;
  last_report_ = last_failure_ = now;
  report_(error_, 0);
}

void RepeatedFailure::succeeded(Clock::time_point now) {
  if (!failing_) return;
  if (now - last_failure_ > interval_) {
    end();
  } else if (unreported_ > 0 && now - last_report_ >= interval_) {
    report_(error_, unreported_);
    unreported_ = 0;
    last_report_ = now;
  }
}

void RepeatedFailure::end() {
  if (failing_ && unreported_ > 0) report_(error_, unreported_);
  failing_ = false;
  unreported_ = 0;
}

}  // namespace infra

#include "infra/repeated_failure.h"

namespace infra {

void RepeatedFailure::failed(std::string_view error, Clock::time_point now) {
  if (failing_ && error == error_) {
    ++unreported_;
    if (now - last_report_ < interval_) return;
    report_(error_, unreported_);
    unreported_ = 0;
    last_report_ = now;
    return;
  }
  ended();
  failing_ = true;
  error_ = error;
  last_report_ = now;
  report_(error_, 0);
}

void RepeatedFailure::ended() {
  if (failing_ && unreported_ > 0) report_(error_, unreported_);
  failing_ = false;
  unreported_ = 0;
}

}  // namespace infra

#pragma once
// RFC 3339 time stamps in UTC. Written with "+00:00" (or "Z" for the schema records) and 0, 3,
// 6 or 9 fraction digits, the fewest that hold the value, so that equal-width texts sort like
// the moments they name.

#include <chrono>
#include <string>
#include <string_view>

#include "infra/result.h"

namespace infra::codec {

using TimePoint = std::chrono::sys_time<std::chrono::nanoseconds>;

TimePoint now();

// A moment as whole seconds and the nanoseconds past them: holds every time of the years 1 to
// 9999, which one 64-bit nanosecond count (TimePoint: about 1678 to 2262) cannot. Times read
// from the file system travel in this form.
struct WideTime {
  std::chrono::sys_seconds seconds;
  std::chrono::nanoseconds fraction{0};  // 0 to 999,999,999
};

// "2024-05-01T12:00:00.250+00:00"
std::string format_rfc3339(TimePoint t);
std::string format_rfc3339(WideTime t);
// "2024-05-01T12:00:00.250Z"
std::string format_rfc3339_z(TimePoint t);

// The current time in the two forms above.
std::string now_rfc3339();
std::string now_rfc3339_z();

// Reads "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)" with any offset (a "t" or a blank
// may stand for the "T", "z" for "Z") and converts it to UTC. Fails with InvalidParams carrying
// the parser's message ("input contains invalid characters", "premature end of input",
// "trailing input", "input is out of range").
Result<TimePoint> parse_rfc3339(std::string_view text);

}  // namespace infra::codec

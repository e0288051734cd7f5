/*
 * Turns moments into RFC 3339 text and back. Both time forms share one formatter, a TimePoint
 * first being split into whole seconds and a fraction. Reading moves a Scanner left to right, its
 * checked steps giving null or an error message that TIME_TRY returns at once. The syntax is
 * checked to the end of the text before the date and time are range-checked, and the offset is
 * taken off last.
 */
#include "infra/codec/time.h"

#include <cstdio>

namespace infra::codec {
namespace {

using namespace std::chrono;

constexpr const char* kInvalid = "input contains invalid characters";
constexpr const char* kTooShort = "premature end of input";
constexpr const char* kTooLong = "trailing input";
constexpr const char* kOutOfRange = "input is out of range";

// Rounds down, not toward zero, so the fraction stays non-negative before 1970: one nanosecond
// before the epoch becomes second -1 and fraction 999,999,999.
WideTime wide(TimePoint t) {
  const auto whole = floor<seconds>(t);
  return WideTime{whole, t - whole};
}

std::string format(WideTime t, const char* offset) {
  // Rounding down to the day keeps the time of day between 0 and 86,399 seconds for moments before
  // 1970 too.
  const auto day = floor<days>(t.seconds);
  const year_month_day ymd{day};
  const hh_mm_ss<seconds> hms{t.seconds - day};
  const long long nanos = t.fraction.count();
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02lld:%02lld:%02lld",
                        static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                        static_cast<unsigned>(ymd.day()),
                        static_cast<long long>(hms.hours().count()),
                        static_cast<long long>(hms.minutes().count()),
                        static_cast<long long>(hms.seconds().count()));
  std::string out(buf, n);
  if (nanos != 0) {
    // Picks the shortest of the three widths that loses nothing: 250,000,000 gives ".250", while
    // 250,500,000 is no whole number of milliseconds and gives ".250500".
    if (nanos % 1000000 == 0) {
      n = std::snprintf(buf, sizeof buf, ".%03lld", nanos / 1000000);
    } else if (nanos % 1000 == 0) {
      n = std::snprintf(buf, sizeof buf, ".%06lld", nanos / 1000);
    } else {
      n = std::snprintf(buf, sizeof buf, ".%09lld", nanos);
    }
    out.append(buf, n);
  }
  out += offset;
  return out;
}

class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}
  bool at_end() const { return i_ >= s_.size(); }
  // Reads without a bounds check, so callers test at_end() first.
  char peek() const { return s_[i_]; }
  void skip() { ++i_; }
  // Reads exactly n digits.
  const char* digits(int n, int& out) {
    out = 0;
    for (int k = 0; k < n; ++k) {
      if (at_end()) return kTooShort;
      char c = s_[i_];
      if (c < '0' || c > '9') return kInvalid;
      out = out * 10 + (c - '0');
      ++i_;
    }
    return nullptr;
  }
  // Consumes the character only when it matches; running out of text and meeting another character
  // give different messages.
  const char* expect(char c) {
    if (at_end()) return kTooShort;
    if (s_[i_] != c) return kInvalid;
    ++i_;
    return nullptr;
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
};

// Returns from the enclosing function, which therefore needs a return type that an AppError
// converts to. The loop makes the macro a single statement.
#define TIME_TRY(expr)              \
  do {                              \
    if (const char* e_ = (expr)) {  \
      return AppError::invalid_params(e_); \
    }                               \
  } while (0)

}  // namespace

TimePoint now() { return time_point_cast<nanoseconds>(system_clock::now()); }

std::string format_rfc3339(TimePoint t) { return format(wide(t), "+00:00"); }
std::string format_rfc3339(WideTime t) { return format(t, "+00:00"); }
std::string format_rfc3339_z(TimePoint t) { return format(wide(t), "Z"); }
std::string now_rfc3339() { return format_rfc3339(now()); }
std::string now_rfc3339_z() { return format_rfc3339_z(now()); }

Result<TimePoint> parse_rfc3339(std::string_view text) {
  Scanner sc(text);
  int y, mo, d, h, mi, s;
  TIME_TRY(sc.digits(4, y));
  TIME_TRY(sc.expect('-'));
  TIME_TRY(sc.digits(2, mo));
  TIME_TRY(sc.expect('-'));
  TIME_TRY(sc.digits(2, d));
  if (sc.at_end()) return AppError::invalid_params(kTooShort);
  if (char c = sc.peek(); c == 'T' || c == 't' || c == ' ') {
    sc.skip();
  } else {
    return AppError::invalid_params(kInvalid);
  }
  TIME_TRY(sc.digits(2, h));
  TIME_TRY(sc.expect(':'));
  TIME_TRY(sc.digits(2, mi));
  TIME_TRY(sc.expect(':'));
  TIME_TRY(sc.digits(2, s));
  long long nanos = 0;
  if (!sc.at_end() && sc.peek() == '.') {
    sc.skip();
    int count = 0;
    while (!sc.at_end() && sc.peek() >= '0' && sc.peek() <= '9') {
      // Digits past the ninth are consumed but dropped, so the value is cut, not rounded, and
      // stays below one second.
      if (count < 9) nanos = nanos * 10 + (sc.peek() - '0');
      ++count;
      sc.skip();
    }
    if (count == 0) {
      // A bare point is refused: at the end of the text it counts as too short, before another
      // character such as "Z" as invalid.
      return AppError::invalid_params(sc.at_end() ? kTooShort : kInvalid);
    }
    // Scales to nanoseconds: ".25" leaves 25 with count 2, and seven multiplications make it
    // 250,000,000.
    for (int k = count; k < 9; ++k) nanos *= 10;
  }
  if (sc.at_end()) return AppError::invalid_params(kTooShort);
  int offset_minutes = 0;
  char c = sc.peek();
  if (c == 'Z' || c == 'z') {
    sc.skip();
  } else if (c == '+' || c == '-') {
    sc.skip();
    int oh, om;
    TIME_TRY(sc.digits(2, oh));
    TIME_TRY(sc.expect(':'));
    TIME_TRY(sc.digits(2, om));
    if (oh > 23 || om > 59) return AppError::invalid_params(kOutOfRange);
    // Signed minutes east of UTC: "-05:30" gives -330.
    offset_minutes = (oh * 60 + om) * (c == '-' ? -1 : 1);
  } else {
    return AppError::invalid_params(kInvalid);
  }
  if (!sc.at_end()) return AppError::invalid_params(kTooLong);

  const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // Only upper bounds are needed, since digits() cannot yield a negative number. ok() also refuses
  // days the month lacks, such as 2023-02-29.
  if (!ymd.ok() || h > 23 || mi > 59 || s > 60) return AppError::invalid_params(kOutOfRange);
  // A leap second (":60") reads as the last nanosecond of its minute's 59th second.
  if (s == 60) {
    // Any fraction given is replaced: "23:59:60.5" becomes 23:59:59.999999999, which keeps the
    // moment inside its minute.
    s = 59;
    nanos = 999999999;
  }
  TimePoint t = sys_days{ymd} + hours{h} + minutes{mi} + seconds{s} + nanoseconds{nanos};
  // Local time less its offset is UTC: 12:00 at "+02:00" becomes 10:00.
  return t - minutes{offset_minutes};
}

}  // namespace infra::codec

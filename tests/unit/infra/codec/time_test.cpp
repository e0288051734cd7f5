/*
 * Checks the text form of a time in both directions: formatting, parsing back, and the error a
 * malformed text gives. The fixed cases sit in tables run through a loop; the last test reads the
 * clock, so it checks only the shape of the text.
 */
#include "infra/codec/time.h"

#include <gtest/gtest.h>

namespace infra::codec {
namespace {

using namespace std::chrono;

TEST(TimeTest, FractionDigitsAreTheFewestThatHoldTheValue) {
  const TimePoint base = sys_days{year{2024} / 5 / 1} + 12h + 3min + 4s;
  // Fraction digits come in groups of three: none, three, six or nine. So 1500us is written
  // .001500, trailing zeros included, and 10ns needs all nine.
  const std::pair<nanoseconds, const char*> cases[] = {
      {0ns, "2024-05-01T12:03:04+00:00"},
      {250ms, "2024-05-01T12:03:04.250+00:00"},
      {1ms, "2024-05-01T12:03:04.001+00:00"},
      {1500us, "2024-05-01T12:03:04.001500+00:00"},
      {123456789ns, "2024-05-01T12:03:04.123456789+00:00"},
      {10ns, "2024-05-01T12:03:04.000000010+00:00"},
  };
  for (const auto& [frac, text] : cases) {
    EXPECT_EQ(format_rfc3339(base + frac), text);
    auto back = parse_rfc3339(text);
    ASSERT_TRUE(back.ok()) << text;
    EXPECT_EQ(*back, base + frac);
  }
  EXPECT_EQ(format_rfc3339_z(base + 250ms), "2024-05-01T12:03:04.250Z");
  // Half a second before the epoch is a negative count: it must split into second -1 plus 500ms,
  // as rounding towards zero would land in 1970.
  EXPECT_EQ(format_rfc3339(sys_days{year{1969} / 12 / 31} + 23h + 59min + 59s + 500ms),
            "1969-12-31T23:59:59.500+00:00");
}

TEST(TimeTest, SecondsAndNanosecondsHoldEveryYearFromOneTo9999) {
  // One nanosecond count runs out before 1678 and after 2262.
  const std::tuple<year_month_day, seconds, nanoseconds, const char*> cases[] = {
      {year{1} / 1 / 1, 0s, 0ns, "0001-01-01T00:00:00+00:00"},
      {year{1600} / 2 / 29, 1s, 5ns, "1600-02-29T00:00:01.000000005+00:00"},
      {year{1969} / 12 / 31, 23h + 59min + 59s, 500ms, "1969-12-31T23:59:59.500+00:00"},
      {year{2262} / 4 / 12, 0s, 0ns, "2262-04-12T00:00:00+00:00"},
      {year{3000} / 1 / 1, 0s, 290448384ns, "3000-01-01T00:00:00.290448384+00:00"},
      {year{9999} / 12 / 31, 23h + 59min + 59s, 999999999ns, "9999-12-31T23:59:59.999999999+00:00"},
  };
  // Day and time of day add up in whole seconds and the fraction stays apart, so no overflowing
  // nanosecond count is formed.
  for (const auto& [day, since_midnight, fraction, text] : cases) {
    EXPECT_EQ(format_rfc3339(WideTime{sys_days{day} + since_midnight, fraction}), text);
  }
}

TEST(TimeTest, ParserAcceptsAnyOffset) {
  const TimePoint noon = sys_days{year{2024} / 5 / 1} + 12h;
  // Local time minus offset gives UTC: 14:30 less 2:30 is noon, and midnight on 2 May at +12:00 is
  // noon on 1 May.
  const char* same[] = {
      "2024-05-01T12:00:00Z", "2024-05-01t12:00:00z", "2024-05-01 12:00:00+00:00",
      "2024-05-01T14:30:00+02:30", "2024-05-01T07:00:00-05:00", "2024-05-02T00:00:00.000+12:00",
  };
  for (const char* t : same) {
    auto p = parse_rfc3339(t);
    ASSERT_TRUE(p.ok()) << t << ": " << p.error().message();
    EXPECT_EQ(*p, noon) << t;
  }
}

TEST(TimeTest, ParserErrors) {
  // Early ends, wrong characters, leftovers and impossible fields have separate messages. 30
  // February shows that the day is checked against its month.
  const std::pair<const char*, const char*> cases[] = {
      {"", "premature end of input"},
      {"2024-05-01", "premature end of input"},
      {"2024-05-01T12:00:00", "premature end of input"},
      {"2024-05-01T12:00:00.", "premature end of input"},
      {"2024/05/01T12:00:00Z", "input contains invalid characters"},
      {"2024-05-01X12:00:00Z", "input contains invalid characters"},
      {"2024-05-01T12:00:00+0200", "input contains invalid characters"},
      {"2024-05-01T12:00:00Zjunk", "trailing input"},
      {"2024-13-01T12:00:00Z", "input is out of range"},
      {"2024-02-30T12:00:00Z", "input is out of range"},
      {"2024-05-01T24:00:00Z", "input is out of range"},
  };
  for (const auto& [text, message] : cases) {
    auto p = parse_rfc3339(text);
    ASSERT_FALSE(p.ok()) << text;
    EXPECT_EQ(p.error().message(), message) << text;
  }
}

TEST(TimeTest, NowFormsDifferOnlyInOffset) {
  const std::string t = now_rfc3339();
  EXPECT_TRUE(parse_rfc3339(t).ok());
  // Counted from the end, because the fraction's length varies with the clock.
  EXPECT_EQ(t.substr(t.size() - 6), "+00:00");
  EXPECT_EQ(now_rfc3339_z().back(), 'Z');
}

}  // namespace
}  // namespace infra::codec

/*
 * Compares the output of format_f64 and format_f32 with exact strings, then parses it back with
 * strtod or strtof to confirm that the same value returns. The two switch to an exponent at
 * different magnitudes, so each has its own table.
 */
#include "infra/codec/number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

namespace infra::codec {
namespace {

TEST(NumberTest, ShortestDoubleText) {
  // The rows sit on both sides of the switch: 1e15 is plain and 1e16 is not, 0.00001 is plain and
  // 0.000001 is not.
  const std::pair<double, const char*> cases[] = {
      {0.0, "0.0"},           {-0.0, "-0.0"},         {1.0, "1.0"},
      {100.0, "100.0"},       {0.1, "0.1"},           {1.5, "1.5"},
      {-2.25, "-2.25"},       {1e15, "1000000000000000.0"}, {1e16, "1e16"},
      {1.5e16, "1.5e16"}, {1234567890123456.0, "1234567890123456.0"},         {1.5e17, "1.5e17"},     {123456.789, "123456.789"},
      {0.0001, "0.0001"},     {0.00001, "0.00001"},   {0.000001, "1e-6"},      {1.5e-7, "1.5e-7"},
      {5e-324, "5e-324"},     {1.7976931348623157e308, "1.7976931348623157e308"},
      {0.30000000000000004, "0.30000000000000004"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(format_f64(value), text);
    // -0.0 equals 0.0, so only the text comparison above checks its sign.
    EXPECT_EQ(std::strtod(format_f64(value).c_str(), nullptr), value);
  }
  EXPECT_EQ(format_f64(std::numeric_limits<double>::infinity()), "inf");
  EXPECT_EQ(format_f64(-std::numeric_limits<double>::infinity()), "-inf");
  // NaN is kept out of the table because it never equals itself.
  EXPECT_EQ(format_f64(std::nan("")), "NaN");
}

TEST(NumberTest, ShortestFloatText) {
  const std::pair<float, const char*> cases[] = {
      {0.1f, "0.1"}, {1.0f, "1.0"}, {-0.5f, "-0.5"}, {0.3f, "0.3"},
      {16777216.0f, "16777216.0"}, {1e13f, "1e13"}, {1.25e-6f, "0.00000125"}, {1e-7f, "1e-7"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(format_f32(value), text);
    EXPECT_EQ(std::strtof(format_f32(value).c_str(), nullptr), value);
  }
}

}  // namespace
}  // namespace infra::codec

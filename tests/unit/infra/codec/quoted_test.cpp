/*
 * Checks how long values are shortened when a message quotes them, first through quoted_value
 * itself and then through the errors of decode_json and variant_of. The bound counts characters,
 * and an ellipsis marks what was dropped.
 */
#include "infra/codec/quoted.h"

#include <gtest/gtest.h>

#include <string>

#include "infra/codec/record.h"
#include "infra/codec/variants.h"

namespace infra::codec {
namespace {

std::string repeated(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(QuotedValueTest, AValueIsCutPastItsCharacterBound) {
  struct Case {
    std::string value;
    std::string shown;
  };
  const std::string cut = "\u2026";
  // A value of exactly kQuotedChars characters stands whole; one more drops the excess and adds
  // the ellipsis. In the row with the emoji, the letters and the emoji fill the bound together, so
  // just the final b is lost.
  const Case cases[] = {
      {"", ""},
      {repeated("a", kQuotedChars - 1), repeated("a", kQuotedChars - 1)},
      {repeated("a", kQuotedChars), repeated("a", kQuotedChars)},
      {repeated("a", kQuotedChars + 1), repeated("a", kQuotedChars) + cut},
      {repeated("a", 3 << 20), repeated("a", kQuotedChars) + cut},
      // Characters, not bytes: no character is split.
      {repeated("\u00e9", kQuotedChars), repeated("\u00e9", kQuotedChars)},
      {repeated("\u00e9", kQuotedChars + 1), repeated("\u00e9", kQuotedChars) + cut},
      {repeated("a", kQuotedChars - 1) + "\U0001F600b", repeated("a", kQuotedChars - 1) + "\U0001F600" + cut},
      // An ill-formed byte counts as one character and stays as it is.
      {repeated("\xff", kQuotedChars + 1), repeated("\xff", kQuotedChars) + cut},
  };
  for (const Case& c : cases) EXPECT_EQ(quoted_value(c.value), c.shown) << c.value.size();
}

struct QuotedFlag {
  bool on = false;
  static const Record<QuotedFlag>& record() {
    static const Record<QuotedFlag> r{"QuotedFlag", {required("on", &QuotedFlag::on)}};
    return r;
  }
};

enum class Tone { light, dark };
inline constexpr std::array<std::pair<Tone, std::string_view>, 2> kTones = {{{Tone::light, "light"},
                                                                              {Tone::dark, "dark"}}};

TEST(QuotedValueTest, TheDecodersMessagesQuoteAValueCut) {
  const std::string value = repeated("y", 3 << 20);
  // A string where a boolean is expected makes the decoder quote it. The ellipsis stands inside
  // the closing quote, as part of the shown value.
  auto flag = decode_json<QuotedFlag>(nlohmann::json{{"on", value}});
  ASSERT_FALSE(flag.ok());
  EXPECT_EQ(flag.error().message(),
            "invalid type: string \"" + repeated("y", kQuotedChars) + "\u2026\", expected a boolean");
  auto shade = variant_of(kTones, value);
  // Here the value stands in backticks, and the accepted names follow in the order of kTones.
  ASSERT_FALSE(shade.ok());
  EXPECT_EQ(shade.error().message(),
            "unknown variant `" + repeated("y", kQuotedChars) + "\u2026`, expected one of `light`, `dark`");
  // A short value stands whole.
  EXPECT_EQ(variant_of(kTones, "dim").error().message(), "unknown variant `dim`, expected one of `light`, `dark`");
}

}  // namespace
}  // namespace infra::codec

#include "infra/codec/quoted.h"

#include <gtest/gtest.h>

#include <string>

#include "infra/codec/record.h"
#include "infra/codec/variants.h"

namespace infra::codec {
namespace {

std::string times(std::string_view piece, std::size_t n) {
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
  const Case cases[] = {
      {"", ""},
      {times("a", kQuotedChars - 1), times("a", kQuotedChars - 1)},
      {times("a", kQuotedChars), times("a", kQuotedChars)},
      {times("a", kQuotedChars + 1), times("a", kQuotedChars) + cut},
      {times("a", 3 << 20), times("a", kQuotedChars) + cut},
      // Characters, not bytes: no character is split.
      {times("\u00e9", kQuotedChars), times("\u00e9", kQuotedChars)},
      {times("\u00e9", kQuotedChars + 1), times("\u00e9", kQuotedChars) + cut},
      {times("a", kQuotedChars - 1) + "\U0001F600b", times("a", kQuotedChars - 1) + "\U0001F600" + cut},
      // An ill-formed byte counts as one character and stays as it is.
      {times("\xff", kQuotedChars + 1), times("\xff", kQuotedChars) + cut},
  };
  for (const Case& c : cases) EXPECT_EQ(quoted_value(c.value), c.shown) << c.value.size();
}

struct Flag {
  bool on = false;
  static const Record<Flag>& record() {
    static const Record<Flag> r{"Flag", {required("on", &Flag::on)}};
    return r;
  }
};

enum class Shade { light, dark };
inline constexpr std::array<std::pair<Shade, std::string_view>, 2> kShades = {{{Shade::light, "light"},
                                                                              {Shade::dark, "dark"}}};

TEST(QuotedValueTest, TheDecodersMessagesQuoteAValueCut) {
  const std::string value = times("y", 3 << 20);
  auto flag = decode_json<Flag>(nlohmann::json{{"on", value}});
  ASSERT_FALSE(flag.ok());
  EXPECT_EQ(flag.error().message(),
            "invalid type: string \"" + times("y", kQuotedChars) + "\u2026\", expected a boolean");
  auto shade = variant_of(kShades, value);
  ASSERT_FALSE(shade.ok());
  EXPECT_EQ(shade.error().message(),
            "unknown variant `" + times("y", kQuotedChars) + "\u2026`, expected one of `light`, `dark`");
  // A short value stands whole.
  EXPECT_EQ(variant_of(kShades, "dim").error().message(), "unknown variant `dim`, expected one of `light`, `dark`");
}

}  // namespace
}  // namespace infra::codec

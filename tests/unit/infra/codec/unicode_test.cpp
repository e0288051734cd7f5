/*
 * Checks the UTF-8 text helpers on hand-written bytes: trimming, control characters, lossy
 * decoding and truncation. Characters of several bytes and malformed sequences are mixed in, since
 * byte-wise code would pass on ASCII alone.
 */
#include "infra/codec/unicode.h"

#include <gtest/gtest.h>

namespace infra::codec {
namespace {

TEST(UnicodeTest, TrimRemovesEveryWhiteSpaceCharacter) {
  // Literals are split before a letter such as "a" because a hex escape takes in every hex digit
  // after it. The last row keeps its invalid byte and loses only the space.
  const std::pair<const char*, const char*> cases[] = {
      {"  a b  ", "a b"},
      {"\t\n\r\v\fa\n", "a"},
      {"\xc2\xa0" "a" "\xe3\x80\x80", "a"},             // no-break space, ideographic space
      {"\xe2\x80\xa8" "a" "\xc2\x85", "a"},             // line separator, next line
      {"\xef\xbb\xbf" "a", "\xef\xbb\xbf" "a"},         // a byte-order mark is not white space
      {"\xe2\x80\x8b" "a", "\xe2\x80\x8b" "a"},         // nor is a zero-width space
      {"   ", ""},
      {"", ""},
      {"a\xff ", "a\xff"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(trim(in), out) << in;
  EXPECT_EQ(trim_start("  a  "), "a  ");
  EXPECT_EQ(trim_end("  a  "), "  a");
}

TEST(UnicodeTest, ControlClassIsCc) {
  // The explicit length keeps the NUL inside the string; built from the bare literal it would end
  // at "a".
  EXPECT_TRUE(contains_control(std::string("a\0b", 3)));
  EXPECT_TRUE(contains_control("a\x1f"));
  EXPECT_TRUE(contains_control("a\x7f"));
  EXPECT_TRUE(contains_control("a\xc2\x85"));   // U+0085
  EXPECT_TRUE(contains_control("a\xc2\x9f"));   // U+009F
  EXPECT_FALSE(contains_control("a\xc2\xa0"));  // U+00A0 is white space, not Cc
  EXPECT_FALSE(contains_control("a\xe2\x80\xa8"));  // U+2028 is Zl
  EXPECT_FALSE(contains_control("abc\xff"));
}

TEST(UnicodeTest, LossyDecodingReplacesMaximalSubparts) {
  // A sequence cut short after a valid start, such as e2 82, becomes one U+FFFD. In ed a0 80 the
  // second byte can never follow the first, so each byte is replaced separately.
  const std::pair<std::string, std::string> cases[] = {
      {"abc", "abc"},
      {"a\xff" "b", "a\xef\xbf\xbd" "b"},
      {"\xe2\x82" "x", "\xef\xbf\xbd" "x"},                       // truncated 3-byte sequence: one
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogate: one per byte
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"\xe2\x82", "\xef\xbf\xbd"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(from_utf8_lossy(in), out);
    // Text is valid exactly when lossy decoding leaves it unchanged.
    EXPECT_EQ(is_valid_utf8(in), in == out);
  }
}

TEST(UnicodeTest, TruncationKeepsCharactersWhole) {
  const std::string text = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";  // a é € 😀: 1+2+3+4 bytes
  EXPECT_EQ(count_chars(text), 4u);
  EXPECT_EQ(truncate_chars(text, 2), "a\xc3\xa9");
  EXPECT_EQ(truncate_chars(text, 10), text);
  EXPECT_EQ(truncate_chars(text, 0), "");
  // Characters end at bytes 1, 3, 6 and 10. A limit of 5 falls inside the third one, so the cut
  // moves back to 3.
  const std::pair<std::size_t, std::string> bytes[] = {
      {0, ""}, {1, "a"}, {2, "a"}, {3, "a\xc3\xa9"}, {5, "a\xc3\xa9"},
      {6, "a\xc3\xa9\xe2\x82\xac"}, {9, "a\xc3\xa9\xe2\x82\xac"}, {10, text}, {99, text},
  };
  for (const auto& [n, out] : bytes) EXPECT_EQ(truncate_bytes(text, n), out) << n;
}

}  // namespace
}  // namespace infra::codec

#include "infra/codec/ascii.h"

#include <gtest/gtest.h>

namespace infra::codec {
namespace {

TEST(AsciiCaseTest, OnlyAsciiLettersFold) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  const Case cases[] = {
      {"Content-Type", "content-type", true},
      {"%2E%2e", "%2e%2E", true},
      {"", "", true},
      {"abc", "abcd", false},
      {"[", "{", false},           // 0x5B and 0x7B differ by the case bit but are no letters
      {"\xc3\x89", "\xc3\xa9", false},  // É and é: UTF-8 text compares as its bytes
      {"\xc9", "\xe9", false},     // nor does any locale's Latin-1 fold apply
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + std::string(c.b));
    EXPECT_EQ(equals_ignoring_case(c.a, c.b), c.equal);
  }
  EXPECT_EQ(ascii_lowercase("GET /A\xc3\x89"), "get /a\xc3\x89");
  EXPECT_EQ(ascii_uppercase("post\xc3\xa9"), "POST\xc3\xa9");
  EXPECT_TRUE(starts_with_ignoring_case("HTTPS://x", "https://"));
  EXPECT_FALSE(starts_with_ignoring_case("http", "https"));
  EXPECT_TRUE(ends_with_ignoring_case("application/Problem+JSON", "+json"));
  EXPECT_FALSE(ends_with_ignoring_case("json", "+json"));
}

}  // namespace
}  // namespace infra::codec

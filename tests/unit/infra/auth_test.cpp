/*
 * Covers the three steps of checking a shared secret: whether a configured secret could arrive in
 * a header at all, which header values count as a token, and whether the token equals the secret.
 */
#include "infra/auth.h"

#include <gtest/gtest.h>

namespace infra {
namespace {

TEST(AuthorizeTest, OnlyAnExactMatchWithAConfiguredSecretAdmits) {
  struct Case {
    std::optional<std::string_view> expected, provided;
    bool admitted;
  };
  // A missing or empty expected secret admits nobody, even when the provided value is equally
  // missing or empty. The last row gives its lengths explicitly, so the values differ only after a
  // NUL and a comparison ending there would admit.
  const Case cases[] = {
      {"s3cret", "s3cret", true},
      {std::nullopt, "s3cret", false},
      {std::nullopt, std::nullopt, false},
      {"s3cret", std::nullopt, false},
      {"", "", false},  // an empty secret is no secret
      {"s3cret", "", false},
      {"s3cret", "s3cre", false},
      {"s3cret", "s3cretx", false},
      {"s3cret", "S3cret", false},
      {"s3cret", "s3creT", false},
      {std::string_view("a\0b", 3), std::string_view("a\0c", 3), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(authorize(c.expected, c.provided), c.admitted)
        << (c.expected ? *c.expected : "<none>") << " vs " << (c.provided ? *c.provided : "<none>");
  }
}

TEST(AuthorizeTest, HeaderValuesOutsideVisibleAsciiAreNoToken) {
  EXPECT_EQ(token_from_header("abc def\t!~"), std::optional<std::string_view>("abc def\t!~"));
  EXPECT_EQ(token_from_header(std::nullopt), std::nullopt);
  EXPECT_EQ(token_from_header("caf\xc3\xa9"), std::nullopt);
  EXPECT_EQ(token_from_header("a\x7f"), std::nullopt);
  EXPECT_EQ(token_from_header(std::string_view("a\0b", 3)), std::nullopt);
  // An empty header is a present but empty token, unlike an absent one.
  EXPECT_EQ(token_from_header(""), std::optional<std::string_view>(""));
}

TEST(AuthorizeTest, ASecretCanArriveAsATokenOnlyAsAHeaderCarriesIt) {
  // Blanks pass inside a secret but not at its ends, since HTTP strips whitespace around a header
  // value and the token would then never match.
  const std::pair<std::string_view, bool> cases[] = {
      {"s3cret", true}, {"a b", true}, {"a\tb", true}, {"!~", true},
      {" ab", false}, {"ab ", false}, {"\tab", false}, {"ab\t", false},
      {"caf\xc3\xa9", false}, {"a\x7f", false}, {"a\r\nb", false}, {"a\x01", false},
  };
  for (const auto& [secret, arrives] : cases) EXPECT_EQ(can_arrive_as_token(secret), arrives) << secret;
}

}  // namespace
}  // namespace infra

#include "infra/secret_mask.h"

#include <gtest/gtest.h>

namespace infra {
namespace {

TEST(SecretMaskTest, ACredentialIsMaskedInEveryFormItCanComeBackIn) {
  SecretMask mask;
  mask.add_header("Authorization", "Bearer tok/SECRET+1=\"x\"");
  mask.add_header("Proxy-Authorization", "Basic dXNlcjpwcm94eS1TRUNSRVQ=");  // user:proxy-SECRET
  mask.add_url("http://al%69ce:pw%2FSECRET@127.0.0.1:9/");
  mask.add("caf\u00e9-SECRET");
  struct Case {
    std::string text, masked;
  };
  const Case cases[] = {
      {"as sent: Bearer tok/SECRET+1=\"x\"", "as sent: ***"},
      {"the token alone: tok/SECRET+1=\"x\".", "the token alone: ***."},
      // JSON-escaped: with "/" escaped or not, quotes and backslashes escaped.
      {R"({"message":"bad tok\/SECRET+1=\"x\""})", R"({"message":"bad ***"})"},
      {R"({"message":"bad tok/SECRET+1=\"x\""})", R"({"message":"bad ***"})"},
      {R"(caf\u00e9-SECRET and caf\u00E9-SECRET)", "*** and ***"},
      // Percent-encoded, in either case of hex digits, "/" encoded or kept.
      {"?t=tok%2FSECRET%2B1%3D%22x%22", "?t=***"},
      {"?t=tok%2fSECRET%2b1%3d%22x%22", "?t=***"},
      {"?t=tok/SECRET%2B1%3D%22x%22", "?t=***"},
      // Basic credentials: sent, decoded, and the password alone.
      {"dXNlcjpwcm94eS1TRUNSRVQ= user:proxy-SECRET proxy-SECRET", "*** *** ***"},
      // The URL's password as written, decoded, and as the Basic credentials sent for it.
      {"pw%2FSECRET pw/SECRET pw\\/SECRET YWxpY2U6cHcvU0VDUkVU", "*** *** *** ***"},
      {"nothing here", "nothing here"},
  };
  for (const Case& c : cases) EXPECT_EQ(mask.apply(c.text), c.masked) << c.text;
}

TEST(SecretMaskTest, AQuoteCutInsideACredentialShowsNoPartOfIt) {
  SecretMask mask;
  mask.add("ghp_SECRET_7f3a");
  struct Case {
    std::string prefix, shown;
  };
  const Case cases[] = {
      {"token ghp_SECRET_7f3a and ghp_SEC", "token *** and "},
      {"token ghp_", "token "},
      {"token g", "token "},
      // A tail that cannot begin the credential stays.
      {"token ghx", "token ghx"},
      {"ghp_SECRET_7f3a", "***"},
  };
  for (const Case& c : cases) EXPECT_EQ(mask.apply_to_prefix(c.prefix), c.shown) << c.prefix;
  // A whole text keeps its tail.
  EXPECT_EQ(mask.apply("token ghp_"), "token ghp_");
}

TEST(SecretMaskTest, ValuesTooShortToBeCredentialsAreLeftAlone) {
  SecretMask mask;
  mask.add_header("X-Version", "1");
  mask.add_header("Authorization", "Basic eDp5");  // x:y: the whole value is masked alone
  mask.add("12345");
  EXPECT_EQ(mask.apply("version 1, x:y, 12345, eDp5, Basic eDp5"), "version 1, x:y, 12345, eDp5, ***");
  SecretMask none;
  none.add("12345");
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none.longest(), 0u);
}

TEST(SecretMaskTest, TheListingShowsAUrlWithItsPasswordMasked) {
  struct Case {
    std::string url, shown;
  };
  const Case cases[] = {
      {"http://user:pw-SECRET@127.0.0.1:9/mcp", "http://user:***@127.0.0.1:9/mcp"},
      {"https://u:p:q@host/a@b?c@d#e@f", "https://u:***@host/a@b?c@d#e@f"},
      // The userinfo ends at the last "@" of the authority, as URL parsers read it.
      {"http://u:p@x@host/", "http://u:***@host/"},
      {"HTTP:\\\\u:p@host", "HTTP:\\\\u:***@host"},
      {"http://user@host/", "http://user@host/"},
      {"http://user:@host/", "http://user:@host/"},
      {"http://host/a:b@c", "http://host/a:b@c"},
      {"", ""},
      {"not a url: x@y", "not a url: x@y"},
  };
  for (const Case& c : cases) EXPECT_EQ(url_with_masked_password(c.url), c.shown) << c.url;
}

}  // namespace
}  // namespace infra

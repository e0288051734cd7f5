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

// A base64-style key with "+ / =" and the characters HTML and JSON writers escape, quoted as
// the encoders of other languages write it: every ASCII character as a JSON \u escape (lower or
// upper hex digits), only the punctuation (as .NET does), only & < > (as Go does), every byte
// percent-encoded, as HTML entities (named, decimal, hex), with line breaks inside, and forms
// mixed in one quote.
TEST(SecretMaskTest, ACredentialIsMaskedAsEveryEncoderWritesIt) {
  SecretMask mask;
  mask.add_header("Authorization", "Bearer t+SECRET/47=&<x");
  const std::string forms[] = {
      R"(\u0074\u002b\u0053\u0045\u0043\u0052\u0045\u0054\u002f\u0034\u0037\u003d\u0026\u003c\u0078)",
      R"(t\u002BSECRET\u002F47\u003D\u0026\u003Cx)",
      R"(t+SECRET/47=\u0026\u003cx)",
      "%74%2b%53%45%43%52%45%54%2f%34%37%3d%26%3c%78",
      "t+SECRET/47=&amp;&lt;x",
      "t&plus;SECRET&sol;47&equals;&AMP;&LT;x",
      "&#116;&#43;&#83;&#69;&#67;&#82;&#69;&#84;&#47;&#52;&#55;&#61;&#38;&#60;&#120;",
      "&#x74;&#x2B;&#x53;&#x45;&#x43;&#x52;&#x45;&#x54;&#x2F;&#x34;&#x37;&#x3D;&#x26;&#x3C;&#x78;",
      "t+SECR\nET/47=&<x",
      "t+SE\r\nCRET/47=&<x",
      R"(t+SECRET/4\n7=&<x)",
      R"(t%2BSECRET\/47\u003d&amp;<x)",
      "Bearer%20t+SECRET%2F47=%26%3Cx",
  };
  for (const std::string& form : forms) {
    EXPECT_EQ(mask.apply("seen: " + form + "."), "seen: ***.") << form;
    EXPECT_TRUE(mask.appears_in(form)) << form;
  }
  // What only looks like one: a character missing, or one more than a line break between two.
  for (const std::string& text : {"t+SECRET/47=&<", "t+SECRET/47=&<y", "t+SECRET/47=&amp;lt;x", "t+SE\n\n\nCRET/47=&<x"}) {
    EXPECT_EQ(mask.apply(text), text);
  }
}

// base64 of a token, of the whole header value, and of a text the token stands in at any of
// the three places a group of three bytes may put it; URL-safe base64 too. Of a token inside a
// longer text at most the characters that hold bits of the text around it are left.
TEST(SecretMaskTest, ACredentialIsMaskedInBase64) {
  SecretMask mask;
  mask.add_header("Authorization", "Bearer t+SECRET/47=&<x");
  EXPECT_EQ(mask.apply("dCtTRUNSRVQvNDc9Jjx4"), "***");                      // the token
  EXPECT_EQ(mask.apply("QmVhcmVyIHQrU0VDUkVULzQ3PSY8eA=="), "***");          // the value
  EXPECT_EQ(mask.apply("QmVhcmVyIHQrU0VDUkVULzQ3PSY8eA"), "***");            // URL-safe, unpadded
  EXPECT_EQ(mask.apply("dCtTRUNS\nRVQvNDc9\nJjx4"), "***");                  // wrapped
  // base64 of "a" + token + "zz", "ab" + token + "z" and "data: " + token + "!": what is left
  // are the characters that hold bits of the bytes around the token.
  EXPECT_EQ(mask.apply("YXQrU0VDUkVULzQ3PSY8eHp6"), "YX***Hp6");
  EXPECT_EQ(mask.apply("YWJ0K1NFQ1JFVC80Nz0mPHh6"), "YWJ***h6");
  EXPECT_EQ(mask.apply("ZGF0YTogdCtTRUNSRVQvNDc9Jjx4IQ=="), "ZGF0YTog***IQ==");
  // A base64 text that is none of them is left alone.
  EXPECT_EQ(mask.apply("dCtTRUNSRVQvNDc9Jjx5"), "dCtTRUNSRVQvNDc9Jjx5");
}

// A credential that itself holds what reads as an escape or a line break ("\\n", "%25",
// "&amp;") is still masked as sent, and as escaped, however many of them it holds.
TEST(SecretMaskTest, ACredentialHoldingEscapesIsMaskedAsSent) {
  const std::string secrets[] = {
      R"(pass\nword-1)", R"(a\u0041\r\nb-2)", "100%25-off-3", "x&amp;y&lt;z-4",
      std::string(40, '%') + "2525", "%25%25%25%25%25%25%25%25%25%25%25%25%25%25%25%25",
      "&amp;&amp;&amp;&amp;&amp;&amp;&amp;&amp;&amp;&amp;&amp;&amp;", R"(\\\\\\\\\\\\\\\\\\\\)",
  };
  for (const std::string& secret : secrets) {
    SecretMask mask;
    mask.add(secret);
    EXPECT_EQ(mask.apply("seen: " + secret + "."), "seen: ***.") << secret;
    EXPECT_TRUE(mask.appears_in(secret)) << secret;
  }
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

/*
 * Runs is_token and is_field_value over one table: a header name must be a token, while a value
 * may also be empty or hold spaces, tabs and UTF-8, but no line break, NUL or other control byte
 * tried here.
 */
#include "infra/http_client/header_field.h"

#include <gtest/gtest.h>

#include <string>

namespace infra::http_client {
namespace {

TEST(HeaderFieldTest, TokensAndValuesThatCanBeSentAsGiven) {
  struct Case {
    // A std::string keeps the bytes after an embedded NUL, which a C string would cut off.
    std::string text;
    bool token, value;
  };
  const Case cases[] = {
      {"X-Api-Key", true, true},
      {"!#$%&'*+-.^_`|~09azAZ", true, true},
      {"", false, true},
      {"Bad Name", false, true},
      {"a:b", false, true},
      {"a\"b", false, true},
      {"t\tab", false, true},
      {"caf\xc3\xa9", false, true},                 // UTF-8 text is a value, never a name
      {"v\r\nX-Injected: 1", false, false},
      {"v\nw", false, false},
      {std::string("v\0w", 3), false, false},
      {"v\x7f", false, false},
      {"v\x1b", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_token(c.text), c.token);
    EXPECT_EQ(is_field_value(c.text), c.value);
  }
}

}  // namespace
}  // namespace infra::http_client

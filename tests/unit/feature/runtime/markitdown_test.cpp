/*
 * Checks shell_quote against a table: text goes inside single quotes untouched, an embedded quote
 * becomes '\'', and an empty string still yields ''.
 */
#include "feature/runtime/markitdown.h"

#include <gtest/gtest.h>

namespace feature::runtime::markitdown {
namespace {

TEST(ShellQuoteTest, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"python3", "'python3'"},
      {"a'b", "'a'\\''b'"},
      {"''", "''\\'''\\'''"},
      {"", "''"},
      {"$HOME `x` \"y\" \\", "'$HOME `x` \"y\" \\'"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(shell_quote(in), out) << in;
}

}  // namespace
}  // namespace feature::runtime::markitdown

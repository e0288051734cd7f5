#include "infra/watch/glob_patterns.h"

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace infra::watch {
namespace {

struct PatternCase {
  std::vector<std::string> patterns;
  std::string path;
  bool expected;
};

void PrintTo(const PatternCase& c, std::ostream* os) {
  *os << c.path << " against";
  for (const auto& p : c.patterns) *os << " '" << p << "'";
}

class MatchesPatternsTest : public ::testing::TestWithParam<PatternCase> {};

TEST_P(MatchesPatternsTest, Matches) {
  const auto& c = GetParam();
  EXPECT_EQ(matches_patterns(c.path, c.patterns), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MatchesPatternsTest,
    ::testing::Values(
        PatternCase{{}, "/w/anything.bin", true},
        // The Markdown shortcut looks at the name's ending only, case-sensitively.
        PatternCase{{"*.md"}, "/w/notes/Task.md", true},
        PatternCase{{"*.md"}, "/w/.md", true},
        PatternCase{{"*.md"}, "/w/notes/task.MD", false},
        PatternCase{{"*.md"}, "/w/notes/task.md.txt", false},
        PatternCase{{"*.md"}, "/w/x.md/child.txt", false},
        // A star and an extension match through the name in any folder.
        PatternCase{{"*.rs"}, "/w/src/deep/main.rs", true},
        PatternCase{{"*.rs"}, "/w/src/main.rsx", false},
        PatternCase{{"*.TXT"}, "/w/a.txt", false},
        // Patterns that spell out folders match through the whole path.
        PatternCase{{"**/src/*.rs"}, "/w/src/main.rs", true},
        PatternCase{{"**/src/*.rs"}, "/w/lib/main.rs", false},
        PatternCase{{"/w/**/x.txt"}, "/w/x.txt", true},
        PatternCase{{"/w/**/x.txt"}, "/w/a/b/x.txt", true},
        PatternCase{{"/w/**"}, "/w/a/b", true},
        PatternCase{{"/w/**/**/x.txt"}, "/w/a/x.txt", true},
        PatternCase{{"**"}, "/anything/at/all", true},
        PatternCase{{"**/.*"}, "/w/ab.c", false},
        PatternCase{{"**/.*"}, "/w/.hidden", true},
        // "*" and "?" cross "/" and match a leading dot.
        PatternCase{{"*/src/*.rs"}, "/w/src/main.rs", true},
        PatternCase{{"*"}, "/w/.hidden", true},
        PatternCase{{"?.txt"}, "/w/a.txt", true},
        PatternCase{{"?.txt"}, "/w/ab.txt", false},
        PatternCase{{"?"}, "/w/\xc3\xa9", true},
        // Sets, ranges and negated sets.
        PatternCase{{"[ab].txt"}, "/w/b.txt", true},
        PatternCase{{"[ab].txt"}, "/w/c.txt", false},
        PatternCase{{"[!ab].txt"}, "/w/c.txt", true},
        PatternCase{{"[!ab].txt"}, "/w/a.txt", false},
        PatternCase{{"[a-c]x"}, "/w/bx", true},
        PatternCase{{"[a-c]x"}, "/w/dx", false},
        PatternCase{{"[]]x"}, "/w/]x", true},
        PatternCase{{"[!]]x"}, "/w/ax", true},
        PatternCase{{"[!]]x"}, "/w/]x", false},
        PatternCase{{"[a-]"}, "/w/-", true},
        PatternCase{{"[z-a]"}, "/w/m", false},
        // Everything else is literal, whatever it means in a regular expression.
        PatternCase{{"a.b"}, "/w/axb", false},
        PatternCase{{"(x)+"}, "/w/(x)+", true},
        PatternCase{{"a\\b"}, "/w/a\\b", true},
        // Invalid globs match nothing and do not stop the other patterns.
        PatternCase{{"["}, "/w/[", false},
        PatternCase{{"[abc"}, "/w/a", false},
        PatternCase{{"a**"}, "/w/abc", false},
        PatternCase{{"***"}, "/w/abc", false},
        PatternCase{{"**a"}, "/w/a", false},
        PatternCase{{"[", "*.txt"}, "/w/a.txt", true},
        // A path without a name is tried as a whole.
        PatternCase{{"*.md"}, "/", false},
        PatternCase{{"/w/.."}, "/w/..", true}));

}  // namespace
}  // namespace infra::watch

/*
 * Checks how a patch becomes complexity scores. The added lines of a patch are pulled out, parsed
 * in the language of the path's extension, and each function found is scored from a base of 1.
 * Most tests go through helpers that build a patch and flatten the result to short strings, so an
 * expected list fixes names, scores and order at once. The rest cover line extraction, the
 * threshold and skipping of files, line numbers, very deep nesting and the JSON form of a warning.
 */
#include "feature/graph/complexity.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "infra/codec/record.h"

namespace feature::graph::complexity {
namespace {


// A patch that adds the given lines under a hunk header that starts deep in the file.
std::string added(const std::vector<std::string>& lines) {
  // The header, context line and removed line are bait: expected line numbers count from 1 in the
  // added text, so counting any of these would shift them.
  std::string patch = "@@ -120,3 +120,9 @@ context\n unchanged\n-removed\n";
  for (const auto& line : lines) patch += "+" + line + "\n";
  return patch;
}

// "name:complexity" per function, in walk order.
std::vector<std::string> scores(const std::string& path, const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  // Threshold 0 keeps functions that score only 1; a higher one would drop them from the expected
  // lists.
  for (const auto& w : analyze_patch(path, added(lines), 0)) out.push_back(fmt::format("{}:{}", w.function, w.complexity));
  return out;
}

struct ScoreCase {
  std::string what;
  std::string path;
  std::vector<std::string> lines;
  std::vector<std::string> expected;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ScoreCase. A failure then shows the case's description.
void PrintTo(const ScoreCase& c, std::ostream* os) { *os << c.what; }

class Scores : public ::testing::TestWithParam<ScoreCase> {};

// Whole lists are compared, so a missing, extra or reordered function fails as well as a wrong
// score.
TEST_P(Scores, ExactGrammarKinds) {
  EXPECT_EQ(scores(GetParam().path, GetParam().lines), GetParam().expected);
}

// The else-if chain gives 1 + if + else + if + else = 5. In the loops case six constructs give 6,
// not 7, so one of them adds nothing. A nested function's decisions stay out of the outer score:
// outer has one if and gets 2, while inner has two and gets 3.
INSTANTIATE_TEST_SUITE_P(JavaScriptAndTypeScript, Scores, ::testing::Values(
    ScoreCase{"if and else each count", "a.js", {"function f(a) { if (a) { } else { } }"}, {"f:3"}},
    ScoreCase{"else if chain", "a.ts", {"function f(a: number, b: number) {", "  if (a) {} else if (b) {} else {}", "}"}, {"f:5"}},
    ScoreCase{"ternary and ?? do not count", "a.tsx", {"function f(a) { return (a ?? 1) ? 1 : 2; }"}, {"f:1"}},
    ScoreCase{"each case counts, default does not", "a.js",
              {"function f(a) {", "  switch (a) { case 1: break; case 2: break; default: break; }", "}"}, {"f:3"}},
    ScoreCase{"three-operand chain adds 2", "a.js", {"function f(a, b, c) { return a && b && c; }"}, {"f:3"}},
    ScoreCase{"a string holding || adds 1", "a.js", {"function f(a) { return a + \"||\"; }"}, {"f:2"}},
    ScoreCase{"loops and catch", "a.jsx",
              {"function f(o) {", "  for (let i = 0; i < 1; i++) {}", "  for (const k in o) {}", "  for (const v of o) {}",
               "  while (o) {}", "  do {} while (o);", "  try {} catch (e) {}", "}"}, {"f:6"}},
    ScoreCase{"arrow functions are anonymous", "a.ts", {"const g = (x) => { if (x) {} };"}, {"<anonymous>:2"}},
    ScoreCase{"nested functions scored apart, outer first", "a.js",
              {"function outer(a) {", "  if (a) {}", "  function inner(b) { if (b) {} if (b) {} }", "  const h = function named(c) { while (c) {} };",
               "  return function () {};", "}"},
              {"outer:2", "inner:3", "named:2", "<anonymous>:1"}},
    ScoreCase{"methods", "a.ts", {"class K {", "  m(a) { while (a) {} }", "}"}, {"m:2"}}));

// The match case gives 1 + the match + two arms = 4. A closure gets no entry of its own, so its
// match and single arm raise f to 3.
INSTANTIATE_TEST_SUITE_P(Rust, Scores, ::testing::Values(
    ScoreCase{"if and loops do not count, else does", "a.rs",
              {"fn f(a: bool) {", "  if a {} else {}", "  for _ in 0..3 {}", "  while a {}", "  loop {}", "}"}, {"f:2"}},
    ScoreCase{"match and each arm", "a.rs", {"fn f(x: u8) { match x { 1 => {}, _ => {} } }"}, {"f:4"}},
    ScoreCase{"logical operators", "a.rs", {"fn f(a: bool, b: bool) -> bool { a && b || a }"}, {"f:3"}},
    ScoreCase{"closures count into their function", "a.rs",
              {"fn f(v: Vec<u8>) { v.iter().map(|x| match x { _ => 0 }); }"}, {"f:3"}},
    ScoreCase{"nested functions scored apart", "a.rs",
              {"fn outer() {", "  fn inner(a: bool) { if a {} else {} }", "}"}, {"outer:1", "inner:2"}}));

// Unlike in Rust, the match itself adds nothing here: two case clauses give 1 + 2 = 3.
INSTANTIATE_TEST_SUITE_P(Python, Scores, ::testing::Values(
    ScoreCase{"if, elif and else", "a.py",
              {"def f(a):", "    if a:", "        pass", "    elif a:", "        pass", "    else:", "        pass"}, {"f:4"}},
    ScoreCase{"and/or and except do not count", "a.py",
              {"def f(a, b):", "    try:", "        return a and b or a", "    except E:", "        pass"}, {"f:1"}},
    ScoreCase{"loops and conditional expressions", "a.py",
              {"def f(a):", "    for x in a:", "        pass", "    while a:", "        pass", "    return 1 if a else 2"}, {"f:4"}},
    ScoreCase{"each match case", "a.py",
              {"def f(x):", "    match x:", "        case 1:", "            pass", "        case _:", "            pass"}, {"f:3"}},
    ScoreCase{"methods and nested functions", "a.py",
              {"class C:", "    def m(self):", "        def inner():", "            if x:", "                pass", "        return 0"},
              {"m:1", "inner:2"}}));

TEST(ExtractAddedLines, Table) {
  struct Case {
    std::string patch;
    std::string expected;
  };
  // Added lines are joined by "\n" with none at the end. A "\r" goes only when "\n" follows it, so
  // the last "+b\r" keeps its own. A line starting with "+++" is dropped as a file header, which
  // is why "++++" leaves no trace, while a bare "+" yields an empty line.
  const std::vector<Case> cases = {
      {"--- a/x.js\n+++ b/x.js\n@@ -1,2 +1,2 @@\n keep\n-old\n+new\n", "new"},
      {"+a\r\n+b\r\n", "a\nb"},
      {"+a\r\n+b\r", "a\nb\r"},
      {"+++x\n++y\n+z", "y\nz"},
      {"++++\n+\n+a", "\na"},
      {"-gone\n context\n\\ No newline at end of file\n", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_added_lines(c.patch), c.expected) << c.patch;
}

TEST(AnalyzeDiffPatches, ThresholdSkipsAndOrder) {
  // Eight ifs on top of the base make 9, just under the threshold of 10; the next function has
  // nine ifs and lands exactly on it.
  const std::string nine = "function nine(a) { if (a) {} if (a) {} if (a) {} if (a) {} if (a) {} if (a) {} if (a) {} if (a) {} }";
  const std::string ten = "function ten(a) { if (a) {} if (a) {} if (a) {} if (a) {} if (a) {} if (a) {} if (a) {} if (a) {} if (a) {} }";
  // The first five entries must yield nothing even at threshold 0: an unsupported extension, one
  // in the wrong case, no added lines, an empty patch and only blank added text.
  const std::vector<FilePatch> files = {
      {"README.md", added({ten})},
      {"upper.JS", added({ten})},
      {"src/removed.js", "@@ -1 +0,0 @@\n-function f() {}\n"},
      {"src/empty.js", ""},
      {"src/blank.py", added({"   ", ""})},
      {"src/a.js", added({nine, ten, "const z = () => 1;"})},
      {"lib/b.rs", added({"fn b() {}"})},
  };
  const auto at_ten = analyze_diff_patches(files, 10);
  ASSERT_TRUE(at_ten.ok());
  ASSERT_EQ(at_ten->size(), 1u);
  // A score equal to the threshold is reported. The function is the second added line, hence 2 to
  // 2.
  EXPECT_EQ((*at_ten)[0], (ComplexityWarning{"src/a.js", "ten", 2, 2, 10, 10}));

  std::vector<std::string> all;
  const auto at_zero = analyze_diff_patches(files, 0);
  ASSERT_TRUE(at_zero.ok());
  for (const auto& w : *at_zero) {
    all.push_back(fmt::format("{} {} {}-{} {} {}", w.file, w.function, w.start_line, w.end_line, w.complexity, w.threshold));
  }
  // Files keep their input order, so src/a.js comes before lib/b.rs, and functions within a file
  // follow the source.
  EXPECT_EQ(all, (std::vector<std::string>{"src/a.js nine 1-1 9 0", "src/a.js ten 2-2 10 0",
                                            "src/a.js <anonymous> 3-3 1 0", "lib/b.rs b 1-1 1 0"}));
}

TEST(AnalyzeDiffPatches, LinesCountTheAddedTextAcrossHunks) {
  // Five lines are added in all: a takes 1 to 2 and b takes 3 to 5, whatever the headers' 500 and
  // 901 say.
  const std::string patch =
      "@@ -500,2 +500,3 @@\n ctx\n+function a() {\n+}\n@@ -900,1 +901,4 @@\n ctx\n+function b() {\n+  return 1;\n+}\n";
  const auto warnings = analyze_patch("x.js", patch, 0);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0].start_line, 1u);
  EXPECT_EQ(warnings[0].end_line, 2u);
  EXPECT_EQ(warnings[1].start_line, 3u);
  EXPECT_EQ(warnings[1].end_line, 5u);
}

TEST(AnalyzeDiffPatches, SupportedSources) {
  for (const char* path : {"a.rs", "d/a.ts", "a.tsx", "a.js", "a.jsx", "x/y.py", "index.d.ts"}) {
    EXPECT_TRUE(is_supported_source(path)) << path;
  }
  // Only the file name's last extension counts, compared byte for byte: a folder called a.rs or a
  // name that is just ".js" does not qualify.
  for (const char* path : {"a.md", "a.JS", "a", ".js", "a.rs/b", "a.js.bak", "a.py\xff"}) {
    EXPECT_FALSE(is_supported_source(path)) << path;
  }
}

// Outside text nested 200,000 deep (400 KB) must neither overflow the stack nor take long.
TEST(AnalyzeDiffPatches, DeeplyNestedFragment) {
  constexpr int kDepth = 200000;
  // No function here, so this file must add no warning, yet its tree still has to be handled.
  const std::string brackets = "const a = " + std::string(kDepth, '[') + std::string(kDepth, ']') + ";";
  // The && sits beneath all the parentheses, so a score of 2 shows that the walk reached the
  // bottom.
  const std::string parens = "function deep(a, b) { return " + std::string(kDepth, '(') + "a && b" + std::string(kDepth, ')') + "; }";
  const std::vector<FilePatch> files = {{"deep.js", added({brackets})}, {"deep2.js", added({parens})}};
  const auto warnings = analyze_diff_patches(files, 0);
  ASSERT_TRUE(warnings.ok());
  ASSERT_EQ(warnings->size(), 1u);
  EXPECT_EQ((*warnings)[0].function, "deep");
  EXPECT_EQ((*warnings)[0].complexity, 2u);
}

TEST(ComplexityWarning, KeysInDeclarationOrder) {
  // The four numbers differ so that swapped fields would show in the exact text below.
  const ComplexityWarning w{"a.js", "f", 1, 2, 3, 4};
  EXPECT_EQ(infra::codec::encode_json_text(w),
            R"({"file":"a.js","function":"f","startLine":1,"endLine":2,"complexity":3,"threshold":4})");
}

}  // namespace
}  // namespace feature::graph::complexity

/*
 * Checks a splitter that cuts bytes fed in pieces of any size into lines, without their LF or CR
 * LF, and holds back an unfinished tail. Lines can be pushed to a callback with feed and finish,
 * or pulled with append, next_line and take_rest. Both ways work on the same held bytes, so lines
 * left over from a failed feed can still be pulled. A line longer than the bound given at
 * construction puts the splitter into an error it does not leave.
 */
#include "infra/stream/line_splitter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/sizes.h"

namespace infra::stream {
namespace {

// A bound no line of these tests comes near.
constexpr std::size_t kRoomy = 16 * kMiB;

// Every line of `pieces` fed one after another, then the rest at the end.
std::vector<std::string> lines_of(const std::vector<std::string>& pieces) {
  LineSplitter splitter(kRoomy);
  std::vector<std::string> lines;
  for (const auto& piece : pieces) {
    EXPECT_TRUE(splitter.feed(piece, [&](std::string_view line) {
      lines.emplace_back(line);
      return ok_status();
    }).ok());
  }
  // Without finish, a last line that has no line feed would stay in the splitter and be missing
  // from the result.
  EXPECT_TRUE(splitter.finish([&](std::string_view line) {
    lines.emplace_back(line);
    return ok_status();
  }).ok());
  return lines;
}

TEST(LineSplitterTest, LinesWholeWhateverThePieces) {
  using Lines = std::vector<std::string>;
  struct Case {
    const char* what;
    std::vector<std::string> pieces;
    Lines expected;
  };
  // A CR at the end of a piece cannot be judged until the next byte: in "a\r" then "\nb\r\n" it
  // belongs to the line ending, in "a\rb\n" it is content. In the last case the rest is a lone CR,
  // which is dropped, and the empty remainder is not reported.
  const Case cases[] = {
      {"one piece", {"a\nbb\n"}, {"a", "bb"}},
      {"a line across pieces", {"a", "b", "c\nd", "\n"}, {"abc", "d"}},
      {"a character cut by a piece boundary", {"\xc3", "\xa9\n"}, {"\xc3\xa9"}},
      {"CR LF, the CR in its own piece", {"a\r", "\nb\r\n"}, {"a", "b"}},
      {"a lone CR stays", {"a\rb\n"}, {"a\rb"}},
      {"empty lines", {"\n\n"}, {"", ""}},
      {"the last line without its line feed", {"a\nlast"}, {"a", "last"}},
      {"an empty rest is no line", {"a\n\r"}, {"a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(lines_of(c.pieces), c.expected);
  }
}

// Lines of the sizes around the buffer the splitter keeps, fed whole and in the pieces a pipe
// and the HTTP client hand over, each read back exactly, with the short lines around them and
// the last line without its line feed.
TEST(LineSplitterTest, LinesOfAnySizeReadBackExactly) {
  const std::size_t b = LineSplitter::kKeptCapacity;
  const std::vector<std::size_t> sizes = test_support::sizes_around({b, 16 * 1024, 64 * 1024});
  for (std::size_t n : sizes) {
    const std::string line = test_support::patterned(n);
    const std::string last = test_support::patterned(n, 1);
    // The long line comes once with CR LF and once with LF, each followed by another line, so
    // bytes left behind by one would show in the next.
    const std::string text = "first\n" + line + "\r\nshort\n" + line + "\n" + last;
    std::vector<std::string> expected{"first", line, "short", line};
    // At size 0 the text ends in a line feed, and finish reports no line for an empty rest.
    if (!last.empty()) expected.push_back(last);
    // The last piece size feeds the whole text at once. It is never 0, since the text starts with
    // "first", so the cutting loop always advances.
    for (std::size_t piece : {std::size_t{4096}, std::size_t{16 * 1024}, std::size_t{64 * 1024}, text.size()}) {
      SCOPED_TRACE(std::to_string(n) + " bytes in pieces of " + std::to_string(piece));
      std::vector<std::string> pieces;
      for (std::size_t at = 0; at < text.size(); at += piece) pieces.push_back(text.substr(at, piece));
      EXPECT_EQ(lines_of(pieces), expected);
    }
  }
  // The largest line a bound lets through, and a byte more.
  const std::size_t bound = 2 * b + 1;
  for (std::size_t n : {bound - 1, bound, bound + 1}) {
    SCOPED_TRACE(n);
    LineSplitter splitter(bound);
    const std::string line = test_support::patterned(n);
    std::vector<std::string> lines;
    Status status = splitter.feed(line + "\nafter\n", [&](std::string_view l) {
      lines.emplace_back(l);
      return ok_status();
    });
    EXPECT_EQ(status.ok(), n <= bound);
    if (n <= bound) EXPECT_EQ(lines, (std::vector<std::string>{line, "after"}));
  }
}

TEST(LineSplitterTest, FeedStopsAtTheFirstFailureAndKeepsTheRest) {
  LineSplitter splitter(kRoomy);
  std::vector<std::string> lines;
  // The failing line counts as consumed: "stop" has been handed out, so the next pull gives "b"
  // and not "stop" again.
  auto status = splitter.feed("a\nstop\nb\n", [&](std::string_view line) -> Status {
    lines.emplace_back(line);
    if (line == "stop") return AppError::internal("stopped");
    return ok_status();
  });
  EXPECT_FALSE(status.ok());
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "stop"}));
  EXPECT_EQ(*splitter.next_line(), std::optional<std::string_view>("b"));
}

TEST(LineSplitterTest, PulledOneLineAtATime) {
  LineSplitter splitter(kRoomy);
  splitter.append("{\"a\":1}\n{\"b\"");
  EXPECT_EQ(*splitter.next_line(), std::optional<std::string_view>("{\"a\":1}"));
  // The result has two layers: the outer one fails when a line is past the bound, and the inner
  // nullopt means no complete line yet.
  EXPECT_EQ(*splitter.next_line(), std::nullopt);
  // The held tail is {"b" with its two quotes, 4 bytes; the line already taken no longer counts.
  EXPECT_EQ(splitter.pending_bytes(), 4u);
  splitter.append(":2}");
  EXPECT_EQ(*splitter.next_line(), std::nullopt);
  // The tail has no line feed, so next_line keeps refusing it. take_rest hands it over and empties
  // the splitter, after which a second call gives nullopt, not an empty string.
  EXPECT_EQ(*splitter.take_rest(), std::optional<std::string>("{\"b\":2}"));
  EXPECT_EQ(splitter.pending_bytes(), 0u);
  EXPECT_EQ(*splitter.take_rest(), std::nullopt);
}

TEST(LineSplitterTest, ALinePastTheBoundFailsTheRead) {
  // A bound of 4 bytes; what fed, and whether the read fails.
  struct Case {
    const char* what;
    std::vector<std::string> pieces;
    bool fails;
  };
  // The bound is for one line, not for the total fed: "abcd" passes however often it comes. "ab",
  // "cd", "e" add up to 5 bytes of one line and fail, though no line feed ever arrives.
  const Case cases[] = {
      {"a line at the bound", {"abcd\n"}, false},
      {"its CR LF not counted", {"abc\r\n"}, false},
      {"a complete line a byte past it", {"abcde\n"}, true},
      {"an incomplete line past it, in pieces", {"ab", "cd", "e"}, true},
      {"a last line without its line feed past it", {"ok\nabcde"}, true},
      {"many lines, each within it", {"abcd\nabcd\n", "ab", "cd\nabcd"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LineSplitter splitter(4, "reply line");
    Status status = ok_status();
    auto keep = [](std::string_view) { return ok_status(); };
    for (const auto& piece : c.pieces) {
      // Feeding stops at the first failure, so the status checked below is that first error.
      if (status.ok()) status = splitter.feed(piece, keep);
    }
    if (status.ok()) status = splitter.finish(keep);
    EXPECT_EQ(!status.ok(), c.fails);
    if (!c.fails) continue;
    EXPECT_EQ(status.error(), AppError::internal("reply line exceeds 4 bytes"));
    // What it held is gone, and it stays failed.
    EXPECT_EQ(splitter.pending_bytes(), 0u);
    // "x" is well within the bound, yet is refused: more input does not clear the failure.
    splitter.append("x\n");
    EXPECT_FALSE(splitter.next_line().ok());
  }
  LineSplitter roomy(kRoomy);
  // append reports nothing itself, so the overlong line shows at the next pull. With no name given
  // the error says "line", and this bound is printed in MiB where the bound of 4 was printed in
  // bytes.
  roomy.append(std::string(kRoomy + 1, 'x'));
  EXPECT_EQ(roomy.next_line().error(), AppError::internal("line exceeds 16 MiB"));
}

}  // namespace
}  // namespace infra::stream

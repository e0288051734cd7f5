#include "infra/stream/line_splitter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace infra::stream {
namespace {

// Every line of `pieces` fed one after another, then the rest at the end.
std::vector<std::string> lines_of(const std::vector<std::string>& pieces) {
  LineSplitter splitter;
  std::vector<std::string> lines;
  for (const auto& piece : pieces) {
    EXPECT_TRUE(splitter.feed(piece, [&](std::string_view line) {
      lines.emplace_back(line);
      return ok_status();
    }).ok());
  }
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

TEST(LineSplitterTest, FeedStopsAtTheFirstFailureAndKeepsTheRest) {
  LineSplitter splitter;
  std::vector<std::string> lines;
  auto status = splitter.feed("a\nstop\nb\n", [&](std::string_view line) -> Status {
    lines.emplace_back(line);
    if (line == "stop") return AppError::internal("stopped");
    return ok_status();
  });
  EXPECT_FALSE(status.ok());
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "stop"}));
  EXPECT_EQ(splitter.next_line(), std::optional<std::string_view>("b"));
}

TEST(LineSplitterTest, PulledOneLineAtATime) {
  LineSplitter splitter;
  splitter.append("{\"a\":1}\n{\"b\"");
  EXPECT_EQ(splitter.next_line(), std::optional<std::string_view>("{\"a\":1}"));
  EXPECT_EQ(splitter.next_line(), std::nullopt);
  EXPECT_EQ(splitter.pending_bytes(), 4u);
  splitter.append(":2}");
  EXPECT_EQ(splitter.next_line(), std::nullopt);
  EXPECT_EQ(splitter.take_rest(), std::optional<std::string>("{\"b\":2}"));
  EXPECT_EQ(splitter.pending_bytes(), 0u);
  EXPECT_EQ(splitter.take_rest(), std::nullopt);
}

}  // namespace
}  // namespace infra::stream

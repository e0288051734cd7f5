#include "infra/process/capture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/sizes.h"

namespace infra::process {
namespace {

TEST(CapturedStreamTest, KeepsWhatTheCallerUses) {
  const std::string euro = "\xE2\x82\xAC";  // a three-byte character
  struct Case {
    const char* name;
    StreamKeep keep;
    std::vector<std::string> pieces;
    bool fits;
    std::string text;
  };
  const Case cases[] = {
      {"whole up to its cap", StreamKeep::whole(6), {"abc", "def"}, true, "abcdef"},
      {"whole a byte past its cap", StreamKeep::whole(6), {"abc", "defg"}, false, ""},
      {"whole replaces invalid UTF-8", StreamKeep::whole(6), {"a\xFF"}, true, "a\xEF\xBF\xBD"},
      {"tail shorter than its bound", StreamKeep::tail(8), {"ab", "cd"}, true, "abcd"},
      {"tail of many small pieces", StreamKeep::tail(4), {"ab", "cd", "ef", "gh", "ij", "kl", "mn"}, true,
       "klmn"},
      {"tail of one long piece", StreamKeep::tail(4), {std::string(100, 'x') + "wxyz"}, true, "wxyz"},
      {"tail cut inside a character", StreamKeep::tail(4), {"aaaa", euro + "bb"}, true, "bb"},
      {"tail beginning with a whole character", StreamKeep::tail(5), {"aaaa" + euro, "bb"}, true,
       euro + "bb"},
      {"tail cut inside a character held across the ring", StreamKeep::tail(3),
       {std::string(20, 'a'), euro, "b", "c"}, true, "bc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedStream stream(c.keep);
    bool fits = true;
    for (const std::string& piece : c.pieces) fits = stream.append(piece) && fits;
    EXPECT_EQ(fits, c.fits);
    EXPECT_EQ(stream.take_text(), c.text);
  }
}

TEST(CapturedStreamTest, ATailHoldsABoundedBufferWhateverItIsFed) {
  CapturedStream stream(StreamKeep::tail(1000));
  const std::string piece(4096, 'z');
  for (int i = 0; i < 10000; ++i) ASSERT_TRUE(stream.append(piece));
  ASSERT_TRUE(stream.append("end"));
  const std::string text = stream.take_text();
  EXPECT_EQ(text.size(), 1000u);
  EXPECT_TRUE(text.ends_with("zend"));
}

// Streams of the sizes around what a ring keeps (its bound, with three bytes of slack for a
// character cut at its front, and twice that, where its front goes), fed in one piece, in the
// run's read pieces and a byte at a time: a tail is the stream's last bytes, a whole stream
// the stream itself up to its cap.
TEST(CapturedStreamTest, StreamsOfAnySizeKeepExactlyTheirTailOrThemselves) {
  for (std::size_t bound : {kTailBytes, std::size_t{1000}}) {
    const std::size_t slack = bound + 3;
    for (std::size_t n : test_support::sizes_around({bound, slack, 2 * slack})) {
      const std::string stream = test_support::patterned(n);
      for (std::size_t piece : {std::size_t{1}, std::size_t{4096}, std::size_t{64 * 1024}, n + 1}) {
        SCOPED_TRACE(std::to_string(n) + " bytes in pieces of " + std::to_string(piece) + ", bound " +
                     std::to_string(bound));
        CapturedStream tail(StreamKeep::tail(bound));
        CapturedStream whole(StreamKeep::whole(bound));
        bool fits = true;
        for (std::size_t at = 0; at < n; at += piece) {
          ASSERT_TRUE(tail.append(std::string_view(stream).substr(at, piece)));
          fits = whole.append(std::string_view(stream).substr(at, piece)) && fits;
        }
        EXPECT_EQ(tail.take_text(), stream.substr(n > bound ? n - bound : 0));
        EXPECT_EQ(tail.lost_front(), n > bound);
        EXPECT_EQ(fits, n <= bound);
        EXPECT_EQ(whole.take_text(), n <= bound ? stream : "");
      }
    }
  }
}

TEST(CapturedStreamTest, AStreamPastItsCapStaysRefused) {
  CapturedStream stream(StreamKeep::whole(4));
  EXPECT_FALSE(stream.append("12345"));
  EXPECT_FALSE(stream.append("1"));
  EXPECT_EQ(stream.take_text(), "");
}

}  // namespace
}  // namespace infra::process

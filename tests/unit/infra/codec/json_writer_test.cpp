/*
 * Pins down the text that to_compact, to_pretty and append_json_string write for JSON values. The
 * first tests compare escapes, numbers, ill-formed UTF-8 and layout with literal text; the last
 * two feed the written text to parse_json and compare values, so a mistake shared by writer and
 * reader would show only in the literal ones. The tests share no state and can run in any order.
 */
#include "infra/codec/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "infra/codec/json_reader.h"
#include "support/sizes.h"

namespace infra::codec {
namespace {

TEST(JsonWriterTest, CompactEscapesAndNumbers) {
  ordered_json v = ordered_json::object();
  v["z"] = "q\"\\\b\f\n\r\t\x01\x1f\x7f/\xc3\xa9";
  // 100.0 keeps its ".0" and so stays a floating-point number when read again; 1e20 is written
  // without a plus sign.
  v["a"] = ordered_json::array({1, -2, 100.0, 0.1, 1e20, 1.5e-7, nullptr, true});
  v["n"] = std::numeric_limits<double>::quiet_NaN();
  v["inf"] = std::numeric_limits<double>::infinity();
  v["e"] = ordered_json::object();
  v["l"] = ordered_json::array();
  EXPECT_EQ(to_compact(v),
            "{\"z\":\"q\\\"\\\\\\b\\f\\n\\r\\t\\u0001\\u001f\x7f/\xc3\xa9\","
            "\"a\":[1,-2,100.0,0.1,1e20,1.5e-7,null,true],\"n\":null,\"inf\":null,\"e\":{},\"l\":[]}");
  // A sorted value writes its keys sorted.
  json sorted = json::parse(R"({"b":1,"a":2})");
  EXPECT_EQ(to_compact(sorted), "{\"a\":2,\"b\":1}");
}

TEST(JsonWriterTest, InvalidUtf8IsReplaced) {
  // The literals are split because a following b or c is a hex digit and would extend the escape.
  // The truncated pair e2 82 becomes one U+FFFD, the encoded surrogate ed a0 80 three, one per
  // byte.
  json v = std::string("a\xff" "b\xe2\x82" "c\xed\xa0\x80");
  EXPECT_EQ(to_compact(v), "\"a\xef\xbf\xbd" "b\xef\xbf\xbd" "c\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\"");
  json key = json::object();
  key[std::string("k\xff")] = 1;
  EXPECT_EQ(to_compact(key), "{\"k\xef\xbf\xbd\":1}");
}

TEST(JsonWriterTest, PrettyLayout) {
  ordered_json v = ordered_json::parse(R"({"id":"a","list":[1,{"x":[]}],"empty":{},"nested":{"k":"v"}})");
  EXPECT_EQ(to_pretty(v),
            "{\n"
            "  \"id\": \"a\",\n"
            "  \"list\": [\n"
            "    1,\n"
            "    {\n"
            "      \"x\": []\n"
            "    }\n"
            "  ],\n"
            "  \"empty\": {},\n"
            "  \"nested\": {\n"
            "    \"k\": \"v\"\n"
            "  }\n"
            "}");
  EXPECT_EQ(to_pretty(json::array()), "[]");
  EXPECT_EQ(to_pretty(json("x")), "\"x\"");
}

TEST(JsonWriterTest, DeepValuesDoNotOverflowTheStack) {
  json deep = json::array();
  json* cur = &deep;
  const int depth = 200000;
  for (int i = 0; i < depth; ++i) {
    cur->push_back(json::array());
    // The pointer stays valid because later pushes go into the child, not into the array that
    // holds it.
    cur = &(*cur)[0];
  }
  std::string text = to_compact(deep);
  // Each of the depth + 1 arrays gives two brackets: 2 * 200001 = 400002 characters.
  EXPECT_EQ(text.size(), 2u * (depth + 1));
  // Pretty text grows with the square of the depth: a smaller one suffices.
  json pretty_deep = json::array();
  cur = &pretty_deep;
  for (int i = 0; i < 1000; ++i) {
    cur->push_back(json::array());
    cur = &(*cur)[0];
  }
  EXPECT_EQ(to_pretty(pretty_deep).substr(0, 8), "[\n  [\n  ");
}

TEST(JsonWriterTest, RoundTripsThroughTheReader) {
  const char* texts[] = {
      R"({"a":[1,2.5,-3,"x\n\u0001"],"b":{"c":null,"d":true},"e":18446744073709551615,"f":-9223372036854775808})",
      R"([0.1,1e-7,123456789012345680000.0,5e-324,1.7976931348623157e308])",
      R"("\u00e9\ud83d\ude00")",
  };
  for (const char* t : texts) {
    auto v = parse_json(t);
    ASSERT_TRUE(v.ok()) << t;
    auto again = parse_json(to_compact(*v));
    ASSERT_TRUE(again.ok()) << to_compact(*v);
    EXPECT_EQ(*again, *v) << t;
    auto pretty = parse_json(to_pretty(*v));
    ASSERT_TRUE(pretty.ok());
    EXPECT_EQ(*pretty, *v);
  }
}

// Texts of the sizes around the length from which the writer makes room for a text at once
// (64 KiB), with escapes and multi-byte characters among them, after other text: each reads
// back exactly.
TEST(JsonWriterTest, TextsOfAnySizeReadBack) {
  for (std::size_t n : test_support::sizes_around({64 * 1024})) {
    std::string text = test_support::patterned(n);
    // Three bytes replace three, so the size stays n. The step is odd, so the two patterns
    // alternate.
    for (std::size_t i = 0; i + 2 < text.size(); i += 997) text.replace(i, 3, i % 2 ? "\xc3\xa9\n" : "\"\\\t");
    std::string out = "[1,";
    append_json_string(out, text);
    out += "]";
    auto back = parse_json(out);
    ASSERT_TRUE(back.ok()) << n;
    EXPECT_TRUE((*back)[1] == text) << n;
  }
}

}  // namespace
}  // namespace infra::codec

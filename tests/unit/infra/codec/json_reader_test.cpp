#include "infra/codec/json_reader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "infra/codec/record.h"
#include "infra/codec/yaml_sheet.h"
#include "support/no_memory.h"

namespace infra::codec {
namespace {

struct SyntaxCase {
  const char* text;
  const char* message;
};

TEST(JsonReaderTest, SyntaxErrorsUseTheFixedTextsWithPositions) {
  const SyntaxCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   \n ", "EOF while parsing a value at line 2 column 1"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"x", "expected value at line 1 column 1"},
      {"[1,x]", "expected value at line 1 column 4"},
      {"[,1]", "expected value at line 1 column 2"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1,2:3}", "key must be a string at line 1 column 8"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,\n}", "trailing comma at line 2 column 1"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"\"a\\x\"", "invalid escape at line 1 column 4"},
      {"\"\\u12g4\"", "invalid escape at line 1 column 6"},
      {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xe2\x82\"", "invalid unicode code point at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"01", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\ud800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\ud800\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"{\n  \"a\": [1,\n  2,,]}", "expected value at line 3 column 5"},
  };
  for (const auto& c : cases) {
    auto doc = read_json(c.text);
    ASSERT_FALSE(doc.ok()) << c.text;
    EXPECT_EQ(doc.error().kind(), ErrorKind::InvalidParams);
    EXPECT_EQ(doc.error().message(), c.message) << "input: " << c.text;
    auto value = parse_json(c.text);
    ASSERT_FALSE(value.ok());
    EXPECT_EQ(value.error().message(), c.message);
  }
}

TEST(JsonReaderTest, ReadsValuesAndNumberKinds) {
  auto v = parse_json(
      R"({"s":"a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00","u":18446744073709551615,"i":-9223372036854775808,)"
      R"("big":18446744073709551616,"f":1.5,"z":-0,"tiny":1e-400,"e":2E+2,"b":[true,false,null]})");
  ASSERT_TRUE(v.ok()) << v.error().message();
  const json& j = *v;
  EXPECT_EQ(j["s"], "a\"\\/\b\f\n\r\t\xc3\xa9\xf0\x9f\x98\x80");
  EXPECT_TRUE(j["u"].is_number_unsigned());
  EXPECT_EQ(j["u"].get<std::uint64_t>(), 18446744073709551615ull);
  EXPECT_TRUE(j["i"].is_number_integer() && !j["i"].is_number_unsigned());
  EXPECT_EQ(j["i"].get<std::int64_t>(), INT64_MIN);
  EXPECT_TRUE(j["big"].is_number_float());
  EXPECT_TRUE(j["z"].is_number_float());
  EXPECT_TRUE(std::signbit(j["z"].get<double>()));
  EXPECT_EQ(j["tiny"].get<double>(), 0.0);
  EXPECT_EQ(j["e"].get<double>(), 200.0);
  EXPECT_EQ(j["b"], json::parse("[true,false,null]"));
}

struct PeerCase {
  const char* text;
  const char* read;  // the string value the peer rules give
};

// What a peer sends reads as the protocol's SDK decodes it: each bad sequence as one U+FFFD;
// the strict rules refuse the same texts.
TEST(JsonReaderTest, PeerTextReadsEachBadSequenceAsOneReplacementCharacter) {
  const PeerCase cases[] = {
      {R"("a\udcffb")", "a\xef\xbf\xbd" "b"},                    // a lone trailing surrogate
      {R"("\ud800")", "\xef\xbf\xbd"},                            // a lone leading one at the end
      {R"("\ud800\u0041")", "\xef\xbf\xbd" "A"},                  // before another escape
      {R"("\ud800x")", "\xef\xbf\xbd" "x"},
      {R"("\ud800\ud83d\ude00")", "\xef\xbf\xbd\xf0\x9f\x98\x80"},  // then a pair
      {R"("\ude00\ud83d")", "\xef\xbf\xbd\xef\xbf\xbd"},        // halves the wrong way round
      {"\"a\xff" "b\"", "a\xef\xbf\xbd" "b"},                  // an invalid byte
      {"\"\xe2\x82\"", "\xef\xbf\xbd"},                          // a sequence cut short: one
      {"\"\xed\xa0\x80\"", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // an encoded surrogate: per byte
  };
  for (const auto& c : cases) {
    auto peer = parse_json(c.text, TextRules::peer);
    ASSERT_TRUE(peer.ok()) << c.text << ": " << peer.error().message();
    EXPECT_EQ(*peer, json(c.read)) << c.text;
    EXPECT_FALSE(parse_json(c.text).ok()) << c.text;
  }
}

TEST(JsonReaderTest, CleaningLeavesPairsEscapedBackslashesAndTheTextAroundAlone) {
  // Nothing to clean: no copy.
  for (const char* clean : {R"({"a":"\ud83d\ude00 \u00e9 \\udcff"})", "{\"\xc3\xa9\":1}", R"("\\ud800")"}) {
    EXPECT_FALSE(clean_peer_json(clean)) << clean;
  }
  // Only what is inside a string is an escape; the length of a lone escape's place is kept.
  EXPECT_EQ(clean_peer_json(R"({"k\udcff":["\\","\ud800"]})"), R"({"k\uFFFD":["\\","\uFFFD"]})");
  // A truncated escape is left for the parser to refuse.
  EXPECT_EQ(clean_peer_json("\"\xff\\ud8\""), "\"\xef\xbf\xbd\\ud8\"");
  EXPECT_FALSE(parse_json("\"\\ud8\"", TextRules::peer).ok());
}

std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonReaderTest, NestingIsCappedWithoutCrashing) {
  EXPECT_TRUE(parse_json(nested(kMaxDepth)).ok());
  auto deep = parse_json(nested(kMaxDepth + 1));
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error().message(), "recursion limit exceeded at line 1 column 129");
  // Far deeper than any stack could recurse.
  auto very = read_json(std::string(1000000, '[') + std::string(1000000, ']'));
  ASSERT_FALSE(very.ok());
  EXPECT_EQ(very.error().message(), "recursion limit exceeded at line 1 column 129");
  auto objects = parse_json(std::string(200000, '{') + "\"a\":1");
  ASSERT_FALSE(objects.ok());
}

TEST(JsonReaderTest, LaterKeyWinsInTheTreeAndEveryOccurrenceIsRemembered) {
  const std::string text = "{\"a\": 1, \"b\": {\"x\": true}, \"a\": [2, 3]}";
  auto doc = read_json(text);
  ASSERT_TRUE(doc.ok());
  const json& root = doc->root();
  EXPECT_EQ(root["a"], json::parse("[2,3]"));
  auto members = doc->members(root);
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0].key, "a");
  EXPECT_FALSE(members[0].repeated);
  EXPECT_EQ(*members[0].value, 1);  // the replaced value is still readable
  EXPECT_EQ(members[1].key, "b");
  EXPECT_EQ(members[2].key, "a");
  EXPECT_TRUE(members[2].repeated);
  EXPECT_EQ(members[2].value, &root["a"]);
  EXPECT_EQ(doc->at("duplicate field `a`", members[2].key_end), "duplicate field `a` at line 1 column 30");

  // Spans: a scalar ends at its last byte, a container starts at its bracket.
  const auto* one = doc->span(*members[0].value);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(text.substr(one->start, one->end - one->start + 1), "1");
  const auto* arr = doc->span(root["a"]);
  ASSERT_NE(arr, nullptr);
  EXPECT_EQ(text.substr(arr->start, arr->end - arr->start + 1), "[2, 3]");
  const auto* three = doc->span(root["a"][1]);
  ASSERT_NE(three, nullptr);
  EXPECT_EQ(text[three->start], '3');
  EXPECT_EQ(doc->span(root["b"]["x"])->start, text.find("true"));
  EXPECT_EQ(doc->span(root)->end, text.size() - 1);
  json other = 1;
  EXPECT_EQ(doc->span(other), nullptr);
}

TEST(JsonReaderTest, SpansOfArrayElementsSurviveGrowth) {
  std::string text = "[";
  for (int i = 0; i < 1000; ++i) text += (i ? "," : "") + std::string("{\"k\":") + std::to_string(i) + "}";
  text += "]";
  auto doc = read_json(text);
  ASSERT_TRUE(doc.ok());
  JsonDocument moved = std::move(*doc);  // moving keeps nodes in place
  const json& root = moved.root();
  for (int i = 0; i < 1000; i += 97) {
    const auto* s = moved.span(root[i]["k"]);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(text.substr(s->start, s->end - s->start + 1), std::to_string(i));
    EXPECT_EQ(moved.members(root[i]).size(), 1u);
  }
}

TEST(JsonReaderTest, PositionsCountLinesAndBytes) {
  auto doc = read_json("{\n  \"\xc3\xa9\": 1\n}\n");
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(doc->position(0).line, 1u);
  EXPECT_EQ(doc->position(0).column, 1u);
  const auto* s = doc->span(doc->root()["\xc3\xa9"]);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(doc->at("x", s->end), "x at line 2 column 9");
  EXPECT_EQ(doc->at("x", 18), "x at line 4 column 0");
}


using yaml_sheet::Sheet;

TEST(JsonReaderTest, MembersARecordSkipsAreNotBuiltAndChangeNothing) {
  const std::string head = R"("id":"a","name":"n","version":1,)";
  const std::string cases[] = {
      "{" + head + R"("items":[],"extra":[1,2,{"deep":[3]}]})",
      "{" + head + R"("items":[{"id":"i","position":{"x":1,"y":2,"z":[9]},"data":{"kept":[1,{"a":2}]},"skip":1}]})",
      "{" + head + R"("items":[],"env":{"K":"v","L":"w"},"extra":{"K":"x"}})",
      // An array where a record stands is read by position, whole.
      "{" + head + R"("items":[["i",[1,2],{"d":[1]}]]})",
      "{" + head + R"("items":[["i",[1,2]]]})",
      // A key given twice: the record's own is refused, a skipped one is not.
      "{" + head + R"("items":[],"extra":1,"extra":2})",
      "{" + head + R"("items":[],"name":"twice"})",
      // Faults inside what is skipped are still found, where they stand.
      "{" + head + R"("items":[],"extra":[1,2})",
      "{" + head + R"("items":[],"extra":)" + std::string(200, '[') + "}",
      "{" + head + R"("items":[],"extra":"\x"})",
      "{" + head + R"("items":[],"extra":"\ud800x"})",
      "{" + head + R"("items":[],"extra":{"a":1e400}})",
      "{" + head + R"("items":[],"extra":{"a" 1}})",
      "{" + head + "\"items\":[],\"extra\":\"\xff\"}",
      // The record's own faults, beside skipped members.
      "{" + head + R"("extra":[1],"items":{}})",
      R"({"extra":[1],"items":[]})",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    Result<Sheet> shaped = decode_json_owning<Sheet>(text);
    Result<Sheet> whole = decode_json_text<Sheet>(text);
    ASSERT_EQ(shaped.ok(), whole.ok()) << (shaped.ok() ? whole.error().message() : shaped.error().message());
    if (shaped.ok()) {
      EXPECT_EQ(*shaped, *whole);
    } else {
      EXPECT_EQ(shaped.error().message(), whole.error().message());
    }
  }
}

std::string items(std::size_t n, std::string_view item) {
  std::string out = "[";
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) out += ',';
    out += item;
  }
  return out + "]";
}

TEST(JsonReaderTest, ASkippedMemberCostsNothingAndWhatIsBuiltIsBounded) {
  const std::string head = R"({"id":"a","name":"n","version":1,"items":[])";
  // A million items the record does not read fit in a bound of a few values.
  auto skipped = decode_json_owning<Sheet>(head + R"(,"extra":)" + items(1000000, "{}") + "}", nullptr, 4096);
  ASSERT_TRUE(skipped.ok()) << skipped.error().message();
  // What it reads counts, each value beside its text; past the bound the read fails where it passed.
  auto kept = decode_json_owning<Sheet>(head + R"(,"tags":)" + items(1000, R"("t")") + "}", nullptr, 4096);
  ASSERT_FALSE(kept.ok());
  EXPECT_EQ(kept.error().message(), "what the JSON text holds once read exceeds 4 KiB at line 1 column 133");
  auto free_value = parse_json_within(items(100, "0"), 100 * kJsonValueCost);
  ASSERT_FALSE(free_value.ok());
  EXPECT_EQ(free_value.error().message(), "what the JSON text holds once read exceeds 6400 bytes at line 1 column 200");
  EXPECT_TRUE(parse_json_within(items(98, "0"), 100 * kJsonValueCost).ok());
}

TEST(JsonReaderTest, ATextIsCheckedWithoutBuildingIt) {
  EXPECT_TRUE(is_json_text(items(1000000, "{\"a\":[1,\"\\u00e9\"]}")));
  EXPECT_TRUE(is_json_text(" null "));
  for (const char* bad : {"", "{", "[1,]", "\"\\ud800\"", "1e400", "{} x", "[\"\xff\"]"}) {
    EXPECT_FALSE(is_json_text(bad)) << bad;
  }
  EXPECT_FALSE(is_json_text(std::string(kMaxDepth + 1, '[') + std::string(kMaxDepth + 1, ']')));
}

// In a child of its own: a tree read, then destroyed once no memory is left. A tree's own
// destructor takes memory to walk the tree, and one that finds none ends the process; a
// document's destructor dismantles its tree first.
void destroy_a_tree_with_no_memory_left() {
  std::string text = "[[0";
  for (int i = 0; i < 200'000; ++i) text += ",0";
  text += "], {\"a\": [1, {\"b\": [2]}]}]";
  auto doc = read_json(text);
  if (!doc.ok()) std::_Exit(4);
  json tree = doc->take_root();
  doc = AppError::internal("gone");
  test_support::take_all_memory();
  dismantle(tree);
  tree = nullptr;
  std::_Exit(0);
}

TEST(JsonReaderDeathTest, ADismantledTreeIsDestroyedWithNoMemoryLeft) {
  CORVANE_SKIP_WITHOUT_ADDRESS_CAP();
  EXPECT_EXIT(destroy_a_tree_with_no_memory_left(), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace infra::codec

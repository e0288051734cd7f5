#include "infra/codec/yaml_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "infra/codec/record.h"
#include "infra/codec/yaml_input.h"
#include "infra/codec/yaml_sheet.h"
#include "infra/codec/yaml_writer.h"

namespace infra::codec {
namespace {

using namespace yaml_sheet;

TEST(YamlReaderTest, DocumentLevelTexts) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "EOF while parsing a value"},
      {"# nothing but a comment\n", "EOF while parsing a value"},
      {"a: 1\n---\nb: 2\n", "deserializing from YAML containing more than one document is not supported"},
      {"a: b: c\n", "mapping values are not allowed in this context at line 1 column 5"},
      {"a: [1, 2\n", "did not find expected ',' or ']' at line 2 column 1, while parsing a flow sequence at line 1 column 4"},
      {"a: *nowhere\n", "unknown anchor at line 1 column 4"},
      {"&a [*a]\n", "recursion limit exceeded at line 1 column 5"},
  };
  for (const auto& [text, message] : cases) {
    auto v = parse_yaml(text);
    ASSERT_FALSE(v.ok()) << text;
    EXPECT_EQ(v.error().message(), message) << text;
  }
  // Invalid UTF-8 is refused by the reader too.
  EXPECT_FALSE(parse_yaml("a: \xff\n").ok());
}

// JSON writers escape every character past U+FFFF as a surrogate pair, which libyaml alone
// refuses; positions after one stay those of the text as written.
TEST(YamlReaderTest, SurrogatePairEscapesReadAsTheirCharacter) {
  const std::string emoji = "\xf0\x9f\x98\x80";
  auto sheet = decode_yaml<Sheet>(
      R"({"id": "\ud83d\ude00", "name": "a\uD83D\uDE00b\ud83d\ude00", "items": [], "version": "x"})");
  ASSERT_FALSE(sheet.ok());
  EXPECT_EQ(sheet.error().message(), "version: invalid type: string \"x\", expected u32 at line 1 column 86");
  auto read = decode_yaml<Sheet>(R"({"id": "\ud83d\ude00", "name": "a\uD83D\uDE00b\ud83d\ude00", "items": [], "version": 1})");
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_EQ(read->id, emoji);
  EXPECT_EQ(read->name, "a" + emoji + "b" + emoji);

  // Only a double-quoted scalar has escapes: elsewhere the text stays as written.
  auto styles = parse_yaml(
      "dq: \"\\ud83d\\ude00\"\nplain: a\\ud83d\\ude00\nsingle: '\\ud83d\\ude00'\n"
      "escaped: \"\\\\ud83d\\\\ude00\"\nblock: |\n  \"\\ud83d\\ude00\"\n"
      "folded: \"x\\ud83d\\ude00\n  \\ud83d\\ude00y\"\n");
  ASSERT_TRUE(styles.ok()) << styles.error().message();
  EXPECT_EQ((*styles)["dq"], emoji);
  EXPECT_EQ((*styles)["plain"], "a\\ud83d\\ude00");
  EXPECT_EQ((*styles)["single"], "\\ud83d\\ude00");
  EXPECT_EQ((*styles)["escaped"], "\\ud83d\\ude00");
  EXPECT_EQ((*styles)["block"], "\"\\ud83d\\ude00\"\n");
  EXPECT_EQ((*styles)["folded"], "x" + emoji + " " + emoji + "y");

  // A surrogate that is no half of a pair is still refused, and faults are placed as written.
  const std::pair<const char*, const char*> faults[] = {
      {"a: \"\\ud83d\\ude00 \\udcff\"\n",
       "found invalid Unicode character escape code at line 1 column 20, while parsing a quoted scalar at line 1 column 4"},
      {"a: \"x\\ud83d\\ude00\n  \\ud83d\\ude00y\"\nb: \"\\ud83d\\ude00\" c\n",
       "did not find expected key at line 3 column 19, while parsing a block mapping"},
  };
  for (const auto& [text, message] : faults) {
    auto v = parse_yaml(text);
    ASSERT_FALSE(v.ok()) << text;
    EXPECT_EQ(v.error().message(), message) << text;
  }
}

// Sheet decoded from a document built whole, as it was before shapes.
Result<Sheet> decode_sheet_built_whole(std::string_view text) {
  auto doc = read_yaml(text, /*allow_more=*/true);
  if (!doc.ok()) return std::move(doc).error();
  YamlInput in;
  return decode_with<Sheet>(in, &doc->root());
}

TEST(YamlReaderTest, KeysARecordSkipsAreNotBuiltAndChangeNothing) {
  const std::string head = "id: a\nname: n\nversion: 1\n";
  const std::string cases[] = {
      head + "items: []\nextra: [1, 2, {deep: [3]}]\n",
      head + "items:\n- id: i\n  position: {x: 1, y: 2, z: [9]}\n  data: {kept: [1, {a: 2}]}\n  skip: 1\n",
      head + "items: []\nenv: {K: v, L: w}\nextra: {K: x}\n",
      // Anchors defined in what is skipped: used, redefined, or an alias inside it.
      head + "extra: &n [1]\nitems: *n\n",
      head + "items: []\nextra: &t x\ntags: [*t]\n",
      head + "items: []\nnote: &t first\nextra: &t second\ntags: [*t]\n",
      head + "items: []\nnote: &t first\nextra: [*t, *t]\n",
      head + "items: []\nextra: [*missing]\n",
      // Faults inside what is skipped are still found.
      head + "items: []\nextra: [1, 2\n",
      head + "items: []\nextra: " + std::string(200, '[') + "\n",
      head + "items: []\nextra: 1\nextra: 2\nname: twice\n",
      head + "items: []\n? [complex]\n: 1\n",
      head + "items: []\n&k extra: 1\n",
      // Aliases in and into what is skipped: nested anchors, keys, an alias into its own node.
      head + "items: []\nextra: [1, {a: &t two}, [*t]]\ntags: [*t, *t]\n",
      head + "items: []\nextra: &e [a, *e]\n",
      head + "items: []\n&k extra: 1\n*k : 2\n",
      head + "items: []\n&k note: 1\n*k : 2\n",
      head + "items: []\nextra: &t [x]\n*t : 1\n",
      head + "items: []\nextra: {k: &t x, j: &t y}\ntags: [*t]\n",
      head + "items: []\nextra: &t {name: ok}\nenv: *t\nother: [*t]\n",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    Result<Sheet> shaped = decode_yaml<Sheet>(text);
    Result<Sheet> whole = decode_sheet_built_whole(text);
    ASSERT_EQ(shaped.ok(), whole.ok()) << (shaped.ok() ? whole.error().message() : shaped.error().message());
    if (shaped.ok()) {
      EXPECT_EQ(*shaped, *whole);
    } else {
      EXPECT_EQ(shaped.error().message(), whole.error().message());
    }
  }
}

TEST(YamlReaderTest, ASkippedKeyCostsNoNodes) {
  std::string items = "[";
  for (int i = 0; i < 100000; ++i) items += i ? ",1" : "1";
  items += "]";
  const std::string text = "id: a\nname: n\nitems: []\nversion: 1\nignored: " + items +
                           "\nalso: {deep: " + items + "}\n";
  auto shaped = read_yaml(text, /*allow_more=*/true, yaml_shape<Sheet>());
  ASSERT_TRUE(shaped.ok()) << shaped.error().message();
  EXPECT_LT(shaped->node_count(), 20u);
  auto whole = read_yaml(text, /*allow_more=*/true);
  ASSERT_TRUE(whole.ok());
  EXPECT_GT(whole->node_count(), 200000u);
}

TEST(YamlReaderTest, AnAliasInOrIntoASkippedValueBuildsNothingElse) {
  std::string items = "[";
  for (int i = 0; i < 100000; ++i) items += i ? ",1" : "*a";
  items += "]";
  const std::string head = "id: &a a\nname: n\nitems: []\nversion: 1\n";
  // An alias inside the ignored values: nothing of them is built.
  auto inside = read_yaml(head + "ignored: " + items + "\nalso: {deep: *a}\n", true, yaml_shape<Sheet>());
  ASSERT_TRUE(inside.ok()) << inside.error().message();
  EXPECT_LT(inside->node_count(), 20u);
  // An alias read names an anchor inside an ignored value: that node alone is built.
  auto into = decode_yaml<Sheet>(head + "ignored: [{k: &t [x, y]}, " + items.substr(1) + "\ntags: *t\n");
  ASSERT_TRUE(into.ok()) << into.error().message();
  EXPECT_EQ(into->tags, (std::vector<std::string>{"x", "y"}));
  auto built = read_yaml(head + "ignored: [{k: &t [x, y]}, " + items.substr(1) + "\ntags: *t\n", true,
                         yaml_shape<Sheet>());
  ASSERT_TRUE(built.ok());
  EXPECT_LT(built->node_count(), 20u);
}

TEST(YamlReaderTest, AliasesCountAgainstTheBoundAsIfWrittenOut) {
  const std::string five(5, 'v');
  const std::string ten(10, 'x');
  const std::string forty(40, 'y');
  struct Case {
    std::string text;
    const char* outcome;  // null: read
  };
  const Case cases[] = {
      {"a: &p " + ten + "\nb: [*p, *p]\n", nullptr},
      {"a: &p " + forty + "\nb: [*p, *p]\n", "YAML with its aliases expanded exceeds 100 bytes at line 2 column 9"},
      // Nested aliases count what they stand for: q is p twice.
      {"a: &p [" + five + "]\nb: &q [*p, *p]\nc: [*q]\n", nullptr},
      {"a: &p [" + five + "]\nb: &q [*p, *p]\nc: [*q, *q]\n",
       "YAML with its aliases expanded exceeds 100 bytes at line 3 column 9"},
      // Aliases inside a key the record does not read count too, though they build nothing.
      {"id: &p " + forty + "\nname: n\nitems: []\nversion: 1\nextra: [*p, *p]\n",
       "YAML with its aliases expanded exceeds 100 bytes at line 5 column 9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    for (const YamlShape* shape : {static_cast<const YamlShape*>(nullptr), yaml_shape<Sheet>()}) {
      auto doc = read_yaml(c.text, false, shape, 100);
      if (c.outcome == nullptr) {
        EXPECT_TRUE(doc.ok()) << doc.error().message();
      } else {
        ASSERT_FALSE(doc.ok());
        EXPECT_EQ(doc.error().message(), c.outcome);
      }
    }
  }
  // Records are held to the bound of the files they come from: 4 MiB.
  const std::string mib(1 << 20, 'z');
  const std::string head = "id: a\nname: n\nitems: []\nversion: 1\nnote: &p " + mib + "\n";
  EXPECT_TRUE(decode_yaml<Sheet>(head + "tags: [*p, *p]\n").ok());
  auto past = decode_yaml<Sheet>(head + "tags: [*p, *p, *p]\n");
  ASSERT_FALSE(past.ok());
  EXPECT_EQ(past.error().message(), "YAML with its aliases expanded exceeds 4 MiB at line 6 column 16");
}

TEST(YamlReaderTest, TheSizeOfADocumentCountsWhatItHoldsAsIfWrittenOut) {
  const std::string head = "id: a\nname: n\nitems: []\nversion: 1\n";
  auto size_of = [](const std::string& text) {
    auto doc = read_yaml(text, false, yaml_shape<Sheet>());
    EXPECT_TRUE(doc.ok()) << doc.error().message();
    return doc.ok() ? doc->size() : YamlSize{};
  };
  const YamlSize written = size_of(head + "note: word\ntags: [word, word]\n");
  const YamlSize aliased = size_of(head + "note: &w word\ntags: [*w, *w]\nextra: [*w, [1, 2, 3]]\n");
  EXPECT_EQ(aliased.values, written.values);
  EXPECT_EQ(aliased.bytes, written.bytes);
  // The root, 6 keys, 6 values and 2 items.
  EXPECT_EQ(written.values, 15u);
  EXPECT_EQ(written.bytes, std::string("idanamenitemsversion1notewordtagswordword").size());
}

TEST(YamlReaderTest, NestingAndAliasesAreBounded) {
  std::string deep;
  for (int i = 0; i < 200; ++i) deep += "[";
  auto d = parse_yaml(deep);
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error().message(), "recursion limit exceeded at line 1 column 129");
  auto a = parse_yaml("a: &x [1, 2]\nb: *x\n");
  ASSERT_TRUE(a.ok());
  EXPECT_EQ((*a)["b"], json::parse("[1,2]"));
  std::string laughs = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  for (char c = 'b'; c <= 'j'; ++c) {
    laughs += std::string(1, c) + ": &" + c + " [";
    for (int i = 0; i < 10; ++i) laughs += std::string(i ? ", " : "") + "*" + static_cast<char>(c - 1);
    laughs += "]\n";
  }
  auto l = parse_yaml(laughs);
  ASSERT_FALSE(l.ok());
  EXPECT_NE(l.error().message().find("repetition limit exceeded"), std::string::npos);
  // Deep values are written without recursion trouble.
  json v = json::array();
  json* cur = &v;
  for (int i = 0; i < 2000; ++i) {
    cur->push_back(json::array({1}));
    cur = &cur->back();
  }
  EXPECT_FALSE(to_yaml(v).empty());
}

}  // namespace
}  // namespace infra::codec

#include "infra/codec/yaml_reader.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "infra/codec/record.h"
#include "infra/codec/yaml_input.h"
#include "infra/codec/yaml_sheet.h"
#include "infra/codec/yaml_writer.h"
#include "support/sizes.h"

namespace infra::codec {
namespace {

using namespace yaml_sheet;
using test_support::sizes_around;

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

// The arena's block sizes, and where a piece starts to get a block of its own.
std::vector<std::size_t> arena_sizes(std::size_t per_piece) {
  std::vector<std::size_t> sizes;
  for (std::size_t b = YamlDocument::kFirstBlockBytes; b <= YamlDocument::kLargestBlockBytes; b *= 2) {
    sizes.push_back(b / per_piece);
  }
  sizes.push_back(YamlDocument::kOwnBlockBytes / per_piece);
  return sizes;
}

// A text of exactly `n` bytes, written as a prompt is: sentences, with a line break in place of
// a space every few dozen words when `breaks`; no space or break at either end.
std::string prose(std::size_t n, bool breaks) {
  const std::string_view sentence = "Review the change and don't guess. Explain why step by step and keep it short. ";
  std::string text;
  text.reserve(n + sentence.size());
  while (text.size() < n) text += sentence;
  text.resize(n);
  if (!text.empty() && text.back() == ' ') text.back() = '.';
  if (breaks) {
    for (std::size_t at = 70; at < text.size(); at += 70) {
      const std::size_t space = text.rfind(' ', at);
      if (space != std::string::npos && space > at - 70) text[space] = '\n';
    }
  }
  return text;
}

std::string indented(std::string_view text) {
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    out += "  ";
    out += text.substr(start, end - start);
    out += '\n';
    start = end + 1;
  }
  return out;
}

std::string replaced(std::string text, char from, std::string_view to) {
  std::string out;
  for (char c : text) {
    if (c == from) {
      out += to;
    } else {
      out += c;
    }
  }
  return out;
}

// One way of writing a value of `n` bytes under the key `key`: the YAML, and the value read.
struct Spelled {
  std::string yaml;
  std::string value;
};
enum class Style { plain, single, dquoted, literal, folded, flow, alias };
constexpr Style kStyles[] = {Style::plain, Style::single, Style::dquoted, Style::literal,
                             Style::folded, Style::flow, Style::alias};
const char* style_name(Style style) {
  switch (style) {
    case Style::plain: return "plain";
    case Style::single: return "single-quoted";
    case Style::dquoted: return "double-quoted";
    case Style::literal: return "literal";
    case Style::folded: return "folded";
    case Style::flow: return "flow";
    case Style::alias: return "alias";
  }
  return "";
}

// The value of `key` is a scalar, but for Style::flow a one-key flow mapping holding it and
// for Style::alias a sequence of two aliases of an anchor before it.
Spelled spell(const std::string& key, std::size_t n, Style style) {
  const std::string flat = prose(n, false);
  const std::string lines = prose(n, true);
  switch (style) {
    case Style::plain: return {key + ": " + flat + "\n", flat};
    case Style::single: return {key + ": '" + replaced(flat, '\'', "''") + "'\n", flat};
    case Style::dquoted: return {key + ": \"" + replaced(lines, '\n', "\\n") + "\"\n", lines};
    case Style::literal: return {key + ": |-\n" + indented(lines), lines};
    case Style::folded: return {key + ": >-\n" + indented(lines), flat};
    case Style::flow: return {key + ": {w: " + flat + "}\n", flat};
    case Style::alias: return {key + "_anchor: &" + key + " " + flat + "\n" + key + ": [*" + key + ", *" + key + "]\n", flat};
  }
  return {};
}

// What the value of `key` in a read mapping reads as (see spell).
std::optional<std::string> read_back(const YamlNode& root, std::string_view key, Style style) {
  const auto items = root.items();
  for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
    if (items[i]->value() != key) continue;
    const YamlNode& v = *items[i + 1];
    if (style == Style::flow) {
      if (v.items().size() != 2) return std::nullopt;
      return std::string(v.items()[1]->value());
    }
    if (style == Style::alias) {
      if (v.items().size() != 2 || v.items()[0]->value() != v.items()[1]->value()) return std::nullopt;
      return std::string(v.items()[0]->value());
    }
    if (v.type != YamlNode::Type::Scalar) return std::nullopt;
    return std::string(v.value());
  }
  return std::nullopt;
}

// Every value reads back exactly, in every style, at the sizes around each block size of the
// document's arena, alone (into the first block) and after others (into the later blocks).
TEST(YamlReaderTest, AValueOfAnySizeReadsBackExactlyInEveryStyle) {
  const std::vector<std::size_t> sizes = sizes_around(arena_sizes(1));
  for (std::size_t n : sizes) {
    for (Style style : kStyles) {
      SCOPED_TRACE(std::to_string(n) + " bytes " + style_name(style));
      const Spelled one = spell("v", n, style);
      const auto doc = read_yaml("id: a\n" + one.yaml);
      ASSERT_TRUE(doc.ok()) << doc.error().message();
      EXPECT_EQ(read_back(doc->root(), "v", style), one.value);
    }
  }
  for (bool reversed : {false, true}) {
    std::string text;
    std::vector<Spelled> spelled;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      const std::size_t n = sizes[reversed ? sizes.size() - 1 - i : i];
      spelled.push_back(spell("k" + std::to_string(i), n, kStyles[i % std::size(kStyles)]));
      text += spelled.back().yaml;
    }
    const auto doc = read_yaml(text);
    ASSERT_TRUE(doc.ok()) << doc.error().message();
    for (std::size_t i = 0; i < spelled.size(); ++i) {
      EXPECT_EQ(read_back(doc->root(), "k" + std::to_string(i), kStyles[i % std::size(kStyles)]), spelled[i].value)
          << "key " << i << (reversed ? ", sizes falling" : ", sizes rising");
    }
  }
  // The largest value a file holds: the text at the bound, and a byte short of it.
  for (std::size_t less : {0, 1}) {
    const std::string head = "id: a\nv: ";
    const std::string value = prose(kYamlTextBytes - head.size() - 1 - less, false);
    const auto doc = read_yaml(head + value + "\n");
    ASSERT_TRUE(doc.ok()) << doc.error().message();
    EXPECT_EQ(read_back(doc->root(), "v", Style::plain), value);
  }
}

// A sequence or mapping of any length keeps all its items, whether they are aliases (which
// build no node, so that the item list is the first large piece) or values of their own, at the
// sizes around each block size of the arena in item lists.
TEST(YamlReaderTest, ASequenceOrMappingOfAnyLengthKeepsItsItems) {
  struct List {
    std::string text = "a: &w word\nlist: ";
    std::vector<std::string> items;
    void add(const std::string& spelled, const std::string& read) {
      text += items.empty() ? "" : ", ";
      text += spelled;
      items.push_back(read);
    }
  };
  const auto read_list = [](const List& list) {
    std::vector<std::string> out;
    const auto doc = read_yaml(list.text);
    EXPECT_TRUE(doc.ok()) << doc.error().message();
    if (!doc.ok()) return out;
    for (const YamlNode* item : doc->root().items()[3]->items()) out.emplace_back(item->value());
    return out;
  };
  for (std::size_t n : sizes_around(arena_sizes(sizeof(const YamlNode*)))) {
    SCOPED_TRACE(std::to_string(n) + " items");
    List aliases, values;
    aliases.text += "[";
    values.text += "[";
    for (std::size_t i = 0; i < n; ++i) {
      aliases.add("*w", "word");
      values.add(i % 3 == 0 ? "*w" : std::to_string(i), i % 3 == 0 ? "word" : std::to_string(i));
    }
    aliases.text += "]\n";
    values.text += "]\n";
    // Past this many aliases of so few values the text stops at the repetition limit.
    if (n <= 10'000) EXPECT_EQ(read_list(aliases), aliases.items);
    EXPECT_EQ(read_list(values), values.items);
  }
  for (std::size_t n : sizes_around(arena_sizes(2 * sizeof(const YamlNode*)))) {
    SCOPED_TRACE(std::to_string(n) + " keys");
    List map;
    map.text += "{";
    for (std::size_t i = 0; i < n; ++i) {
      const std::string key = "k" + std::to_string(i);
      const std::string value = i % 3 == 0 ? "word" : std::to_string(i);
      map.text += i ? ", " : "";
      map.text += key + ": " + (i % 3 == 0 ? "*w" : value);
      map.items.push_back(key);
      map.items.push_back(value);
    }
    map.text += "}\n";
    EXPECT_EQ(read_list(map), map.items);
  }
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

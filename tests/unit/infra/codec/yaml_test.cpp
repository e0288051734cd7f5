/*
 * Tests the YAML codec from text to record and back. Text goes through parse_yaml to JSON, through
 * decode_yaml to a Sheet, Item or Pos, or through read_yaml to a node document whose size can be
 * measured; encode_yaml and to_yaml go the other way. The error tests compare whole messages with
 * their line and column, so a change of wording or position shows up here. The later tests cover
 * values a record does not read, and the bounds on nesting and alias expansion.
 */
#include "infra/codec/yaml.h"

#include <gtest/gtest.h>

#include <cmath>

#include "infra/codec/record.h"

namespace infra::codec {
namespace {

// Smallest record of the nest, with two required numbers. The defaulted comparisons of Item and
// Sheet end in this one.
struct Pos {
  double x = 0;
  double y = 0;
  bool operator==(const Pos& o) const {
    // Two NaN values count as the same, which plain == would deny; FloatsRoundTrip needs this for
    // its NaN case. Since 0.0 == -0.0, the sign of a zero is not compared.
    auto same = [](double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); };
    return same(x, o.x) && same(y, o.y);
  }
  static const Record<Pos>& record() {
    static const Record<Pos> r{"Pos", {required("x", &Pos::x), required("y", &Pos::y)}, Positional::complete};
    return r;
  }
};

struct Item {
  std::string id;
  Pos position;
  // Free JSON: whatever stands under the key is taken as it is, so no record describes its inside.
  json data;
  bool operator==(const Item&) const = default;
  static const Record<Item>& record() {
    static const Record<Item> r{"Item", {
        required("id", &Item::id), required("position", &Item::position), required("data", &Item::data),
    }, Positional::complete};
    return r;
  }
};

struct Sheet {
  std::string id;
  std::string name;
  // Absent and empty are different states: note: ~ gives nullopt, while note: '' gives an empty
  // string. The writer leaves the key out when there is no value.
  std::optional<std::string> note;
  std::vector<Item> items;
  std::vector<std::string> tags;
  bool flag = false;
  // Unsigned 32-bit, so -1 and 4294967296 are both out of range; RecordErrors checks the two.
  std::uint32_t version = 0;
  std::map<std::string, std::string> env;
  bool operator==(const Sheet&) const = default;
  static const Record<Sheet>& record() {
    // The order of this list is the order in which the writer puts the keys. A missing required
    // key is an error, while tags, flag and env may be left out and keep their initial values.
    static const Record<Sheet> r{"Sheet", {
        required("id", &Sheet::id),
        required("name", &Sheet::name),
        optional("note", &Sheet::note),
        required("items", &Sheet::items),
        defaulted("tags", &Sheet::tags),
        defaulted("flag", &Sheet::flag),
        required("version", &Sheet::version),
        defaulted("env", &Sheet::env),
    }, Positional::complete};
    return r;
  }
};

TEST(YamlTest, DocumentLevelTexts) {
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

TEST(YamlTest, CoreSchemaScalars) {
  auto v = parse_yaml(
      "tilde: ~\nnull: null\nNull: Null\nempty:\nquoted_true: \"true\"\nbool: True\nnot_bool: yes\n"
      "mixed: tRue\nint: 10\nneg: -5\nplus: +5\nhex: 0x10\noct: 0o17\nfloat: 1.5\nexp: 1e3\n"
      "dot: .5\ninf: .inf\nninf: -.inf\nnan: .nan\nunder: 1_000\nstr: !!str 10\nbig: 18446744073709551616\n"
      "lit: |\n  a\n  b\n");
  ASSERT_TRUE(v.ok()) << v.error().message();
  const json& j = *v;
  EXPECT_TRUE(j["tilde"].is_null());
  EXPECT_TRUE(j["null"].is_null());
  EXPECT_TRUE(j["Null"].is_null());
  EXPECT_TRUE(j["empty"].is_null());
  EXPECT_EQ(j["quoted_true"], "true");
  EXPECT_EQ(j["bool"], true);
  // Only the true and false spellings of the core schema are booleans, so yes stays text.
  EXPECT_EQ(j["not_bool"], "yes");
  EXPECT_EQ(j["mixed"], "tRue");
  EXPECT_EQ(j["int"], 10);
  EXPECT_EQ(j["neg"], -5);
  EXPECT_EQ(j["plus"], 5);
  // 0x10 is 1 * 16 + 0, and 0o17 on the next line is 1 * 8 + 7 = 15.
  EXPECT_EQ(j["hex"], 16);
  EXPECT_EQ(j["oct"], 15);
  EXPECT_EQ(j["float"], 1.5);
  EXPECT_EQ(j["exp"], 1000.0);
  EXPECT_EQ(j["dot"], 0.5);
  EXPECT_TRUE(std::isinf(j["inf"].get<double>()) && j["inf"].get<double>() > 0);
  EXPECT_TRUE(std::isinf(j["ninf"].get<double>()) && j["ninf"].get<double>() < 0);
  EXPECT_TRUE(std::isnan(j["nan"].get<double>()));
  // Digit separators are not part of a core schema number, so the whole scalar stays text.
  EXPECT_EQ(j["under"], "1_000");
  EXPECT_EQ(j["str"], "10");
  // 2^64 does not fit an unsigned 64-bit integer, whose largest value is one less, so the number
  // is kept as a double.
  EXPECT_TRUE(j["big"].is_number_float());
  EXPECT_EQ(j["lit"], "a\nb\n");
}

TEST(YamlTest, TextFieldsKeepTheSpellingOfPlainScalars) {
  // A text field takes the characters as written instead of the typed value: 1.50 keeps its final
  // zero, and ~ or null is text here, not a null.
  const std::pair<const char*, const char*> cases[] = {
      {"id: ~\n", "~"}, {"id: null\n", "null"}, {"id: 42\n", "42"}, {"id: true\n", "true"},
      {"id: 1.50\n", "1.50"}, {"id:\n", ""}, {"id: ''\n", ""}, {"id: \"null\"\n", "null"},
  };
  for (const auto& [line, id] : cases) {
    // The other required fields follow the tested line, so a failure can only come from the id.
    const std::string text = std::string(line) + "name: n\nitems: []\nversion: 1\n";
    auto s = decode_yaml<Sheet>(text);
    ASSERT_TRUE(s.ok()) << text << s.error().message();
    EXPECT_EQ(s->id, id) << line;
  }
  // An optional text reads null spellings as absent, a quoted text as itself.
  const std::pair<const char*, std::optional<std::string>> notes[] = {
      {"note: ~\n", std::nullopt}, {"note: null\n", std::nullopt}, {"note: NULL\n", std::nullopt},
      {"note:\n", std::nullopt},   {"note: ''\n", ""},             {"note: 'null'\n", "null"},
  };
  for (const auto& [line, note] : notes) {
    auto s = decode_yaml<Sheet>(std::string("id: a\nname: n\n") + line + "items: []\nversion: 1\n");
    ASSERT_TRUE(s.ok()) << line;
    EXPECT_EQ(s->note, note) << line;
  }
}

TEST(YamlTest, RecordErrors) {
  // A missing field is placed at the start of its mapping and a duplicate at the second key. Value
  // faults point at the value, with the path in front: in "version: -1" the value begins at column
  // 10. An empty value under position is read as a mapping without fields, so the complaint is the
  // missing x at column 12, just after the colon, whereas an explicit ~ at the root is refused as
  // null.
  const std::pair<const char*, const char*> cases[] = {
      {"id: a\nname: n\nitems: []\n", "missing field `version` at line 1 column 1"},
      {"id: a\nname: n\nname: m\nitems: []\nversion: 1\n", "duplicate field `name` at line 3 column 1"},
      {"id: a\nname: n\nitems: []\nversion: -1\n", "version: invalid value: integer `-1`, expected u32 at line 4 column 10"},
      {"id: a\nname: n\nitems: []\nversion: 4294967296\n",
       "version: invalid value: integer `4294967296`, expected u32 at line 4 column 10"},
      {"id: a\nname: n\nitems: []\nversion: 2.5\n",
       "version: invalid type: floating point `2.5`, expected u32 at line 4 column 10"},
      {"id: a\nname: n\nitems: []\nversion: '1'\n",
       "version: invalid type: string \"1\", expected u32 at line 4 column 10"},
      {"id: a\nname: n\nitems: []\nversion: 1\nflag: \"true\"\n",
       "flag: invalid type: string \"true\", expected a boolean at line 5 column 7"},
      {"id: a\nname: n\nitems: x\nversion: 1\n", "items: invalid type: string \"x\", expected a sequence at line 3 column 8"},
      {"id: a\nname: n\nitems:\n- id: i\n  position:\n  data: 1\nversion: 1\n",
       "items[0].position: missing field `x` at line 5 column 12"},
      {"id: a\nname: n\nitems:\n- id: i\n  position: [1, 2]\n  data: 1\nversion: 1\n",
       "items[0].position: invalid type: sequence, expected struct Pos at line 5 column 13"},
      {"[a, n, null, [], 1]\n", "invalid type: sequence, expected struct Sheet at line 1 column 1"},
      {"~\n", "invalid type: null, expected struct Sheet at line 1 column 1"},
      {"? [a]\n: 1\n", "invalid type: sequence, expected field identifier at line 1 column 3"},
      {"id: a\nname: n\nitems: []\nversion: 1\nenv:\n  [k]: v\n", "env: invalid type: sequence, expected a string at line 6 column 3"},
  };
  for (const auto& [text, message] : cases) {
    auto s = decode_yaml<Sheet>(text);
    ASSERT_FALSE(s.ok()) << text;
    EXPECT_EQ(s.error().message(), message) << text;
  }
  // The first document's own fault comes before the second document's refusal.
  auto two = decode_yaml<Sheet>("id: a\n---\nid: b\n");
  ASSERT_FALSE(two.ok());
  EXPECT_EQ(two.error().message(), "missing field `name` at line 1 column 1");
  // The first document is complete this time, so the refusal of the second one shows, even though
  // nothing follows its marker.
  auto two_ok = decode_yaml<Sheet>("id: a\nname: n\nitems: []\nversion: 1\n---\n");
  ASSERT_FALSE(two_ok.ok());
  EXPECT_EQ(two_ok.error().message(), kYamlManyDocuments);
}

// JSON writers escape every character past U+FFFF as a surrogate pair, which libyaml alone
// refuses; positions after one stay those of the text as written.
TEST(YamlTest, SurrogatePairEscapesReadAsTheirCharacter) {
  const std::string emoji = "\xf0\x9f\x98\x80";
  auto sheet = decode_yaml<Sheet>(
      R"({"id": "\ud83d\ude00", "name": "a\uD83D\uDE00b\ud83d\ude00", "items": [], "version": "x"})");
  ASSERT_FALSE(sheet.ok());
  // Three pairs of 12 written characters each precede the value, which puts it at column 86.
  // Counting each pair as the one character it stands for would give 86 - 33 = 53.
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
  // The doubled backslash is itself an escape for one backslash, so the ud83d after it is ordinary
  // text and must not be joined into a pair.
  EXPECT_EQ((*styles)["escaped"], "\\ud83d\\ude00");
  EXPECT_EQ((*styles)["block"], "\"\\ud83d\\ude00\"\n");
  // The line break inside the quotes folds to one space and the indentation of the next line is
  // dropped, so the pairs on both sides of a fold are covered.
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

TEST(YamlTest, EmptyValuesAndFreeMaps) {
  auto s = decode_yaml<Sheet>(
      "id: a\nname: n\nitems:\ntags:\nversion: 1\nextra: {deep: [1]}\nenv:\n  K: 1\n  K: 2\n");
  ASSERT_TRUE(s.ok()) << s.error().message();
  // A key with nothing after it reads as an empty list for items and tags, so a required sequence
  // is satisfied by its key alone.
  EXPECT_TRUE(s->items.empty());
  EXPECT_TRUE(s->tags.empty());
  EXPECT_EQ(s->env.at("K"), "2");  // a free map keeps the later value
  auto data = decode_yaml<Item>("id: i\nposition: {x: 100, y: -1.5}\ndata:\n  a: 1\n  a: [2]\n");
  ASSERT_TRUE(data.ok()) << data.error().message();
  EXPECT_EQ(data->position, (Pos{100, -1.5}));
  // Free JSON also keeps the later of two equal keys, where a record refuses a repeated field.
  EXPECT_EQ(data->data, json::parse(R"({"a":[2]})"));
}

TEST(YamlTest, WriterLayout) {
  Sheet s;
  s.id = "w1";
  s.name = "Flow";
  // The JSON names b before a, and the expected text has a first. The number 1e20 must come out
  // with a point and a signed exponent, as 1.0e+20, and 100 as 100.0, so that both read back as
  // floating point.
  s.items = {Item{"n1", {100, 2.5}, json::parse(R"({"b":[1,"x"],"a":{}})")}, Item{"n2", {0, 1e20}, nullptr}};
  // The text true has to be quoted, since bare it would read as a boolean in a free value; plain
  // needs no quotes.
  s.tags = {"true", "plain"};
  s.version = 3;
  s.env = {{"PATH", "/bin"}};
  s.note = "line one\nline two\n";
  EXPECT_EQ(encode_yaml(s),
            "id: w1\n"
            "name: Flow\n"
            "note: |\n"
            "  line one\n"
            "  line two\n"
            "items:\n"
            "- id: n1\n"
            "  position:\n"
            "    x: 100.0\n"
            "    y: 2.5\n"
            "  data:\n"
            "    a: {}\n"
            "    b:\n"
            "    - 1\n"
            "    - x\n"
            "- id: n2\n"
            "  position:\n"
            "    x: 0.0\n"
            "    y: 1.0e+20\n"
            "  data: null\n"
            "tags:\n"
            "- 'true'\n"
            "- plain\n"
            "flag: false\n"
            "version: 3\n"
            "env:\n"
            "  PATH: /bin\n");
  Sheet empty;
  // Empty texts, lists and maps are written as '', [] and {}, because a bare key would be an empty
  // value. The unset note has no line at all.
  EXPECT_EQ(encode_yaml(empty), "id: ''\nname: ''\nitems: []\ntags: []\nflag: false\nversion: 0\nenv: {}\n");
  // A list in a list begins on the line of its parent's dash, with its further items indented by
  // two. A list under a key stays level with that key.
  EXPECT_EQ(to_yaml(json::parse("[[1, 2], [], {\"k\": [3]}]")), "- - 1\n  - 2\n- []\n- k:\n  - 3\n");
  EXPECT_EQ(to_yaml(json("x")), "x\n");
}

TEST(YamlTest, WrittenTextsReadBackEqual) {
  // Texts that tempt a writer into the wrong style: words and numbers of other types, indicator
  // characters, outer spaces, line breaks of several kinds, control characters and document
  // markers. The last one has 1200 characters, past the 1024 that YAML allows for an implicit key,
  // which matters because the text is used as a map key too.
  const std::string texts[] = {
      "", "true", "True", "yes", "y", "n", "No", "on", "null", "~", "1.5", "0x10", "0o7", "10", "-5", "+1", ".5",
      ".inf", "-.inf", ".nan", "1e3", "1_000", "2024-01-01", "1:20", "- x", "-x", "a: b", "a:b", "key:",
      "a #b", "a#b", "#c", "@at", "`bt", "%p", "!bang", "&amp", "*star", "|pipe", ">gt", "[x]", "{x}",
      ",c", "?q", "'single'", "\"double\"", "it's", "\xc3\xa9t\xc3\xa9", "\xe2\x80\xa6", "trailing ",
      " leading", "   ", "tab\there", "\ttab", "multi\nline", "multi\nline\n", "ends\n\n\n", "\nleading",
      "line\n  indented\n", "a\n   \nb", "a\r\nb", "ctl\x01", "del\x7f", "nel\xc2\x85", "ls\xe2\x80\xa8",
      "bom\xef\xbb\xbf", "---", "...", "<<", "=", "a: |", "x\n- y\n", "# c\nd", "\\back", "%YAML",
      std::string(1200, 'k'),
  };
  for (const auto& t : texts) {
    Sheet s;
    s.id = t;
    // The name stays fixed, so that a failure points to one of the places that hold t.
    s.name = "n";
    s.note = t;
    s.tags = {t};
    // Keys and values are tested apart from each other, since a key is under stricter rules, such
    // as fitting on one line unless it is marked explicitly.
    s.env = {{t, t}};
    s.items = {Item{t, {0.1, -0.0}, json{{t, t}}}};
    const std::string yaml = encode_yaml(s);
    auto back = decode_yaml<Sheet>(yaml);
    ASSERT_TRUE(back.ok()) << "text [" << t << "]\n" << yaml << back.error().message();
    EXPECT_EQ(*back, s) << "text [" << t << "]\n" << yaml;
  }
}

TEST(YamlTest, FloatsRoundTrip) {
  // Includes the smallest positive double, 5e-324, and the largest finite one, so a writer that
  // printed too few digits or lost the exponent range would fail.
  const double values[] = {100.0, 0.1, -2.5, 1e20, 1.5e-7, 5e-324, 1.7976931348623157e308, -0.0,
                           INFINITY, -INFINITY, NAN};
  for (double d : values) {
    Pos p{d, d};
    auto back = decode_yaml<Pos>(encode_yaml(p));
    ASSERT_TRUE(back.ok()) << encode_yaml(p);
    EXPECT_EQ(*back, p) << encode_yaml(p);
  }
  EXPECT_EQ(encode_yaml(Pos{NAN, -INFINITY}), "x: .nan\ny: -.inf\n");
}

// Sheet decoded from a document built whole, as it was before shapes.
Result<Sheet> decode_sheet_built_whole(std::string_view text) {
  auto doc = read_yaml(text, /*allow_more=*/true);
  if (!doc.ok()) return std::move(doc).error();
  // The pointer passed below leads into doc, so doc has to live until decode_with returns. The
  // Sheet is returned by value and does not depend on it.
  YamlInput in;
  return decode_with<Sheet>(in, &doc->root());
}

// Decodes each text twice, by decode_yaml and from a document built whole, and demands the same
// outcome. The second decoding is the reference, so the cases list no expected results.
TEST(YamlTest, KeysARecordSkipsAreNotBuiltAndChangeNothing) {
  const std::string head = "id: a\nname: n\nversion: 1\n";
  // Anchors are the hard part. In "note: &t first, extra: &t second, tags: [*t]" an alias means
  // the latest anchor of its name, which stands under a key that Sheet lacks, so tags must hold
  // second. Forgetting the anchors of skipped values would give first instead.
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
    // Must stop here on a mismatch: the branches below take both results to be of the same kind.
    ASSERT_EQ(shaped.ok(), whole.ok()) << (shaped.ok() ? whole.error().message() : shaped.error().message());
    if (shaped.ok()) {
      EXPECT_EQ(*shaped, *whole);
    } else {
      EXPECT_EQ(shaped.error().message(), whole.error().message());
    }
  }
}

TEST(YamlTest, ASkippedKeyCostsNoNodes) {
  std::string items = "[";
  // Builds 100000 elements, with a comma before each but the first.
  for (int i = 0; i < 100000; ++i) items += i ? ",1" : "1";
  items += "]";
  const std::string text = "id: a\nname: n\nitems: []\nversion: 1\nignored: " + items +
                           "\nalso: {deep: " + items + "}\n";
  auto shaped = read_yaml(text, /*allow_more=*/true, yaml_shape<Sheet>());
  ASSERT_TRUE(shaped.ok()) << shaped.error().message();
  // The root with four keys and four values makes nine nodes. The bound leaves some room, yet
  // either ignored list alone would break it.
  EXPECT_LT(shaped->node_count(), 20u);
  auto whole = read_yaml(text, /*allow_more=*/true);
  ASSERT_TRUE(whole.ok());
  // Without a shape both ignored lists are built, each with 100000 elements. This shows that the
  // low count above comes from the shape and not from the text.
  EXPECT_GT(whole->node_count(), 200000u);
}

TEST(YamlTest, AnAliasInOrIntoASkippedValueBuildsNothingElse) {
  std::string items = "[";
  // The first element is an alias to the anchor on id, the rest are plain numbers.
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
  // The same text is read again because a decoded Sheet does not tell how many nodes were built
  // for it.
  auto built = read_yaml(head + "ignored: [{k: &t [x, y]}, " + items.substr(1) + "\ntags: *t\n", true,
                         yaml_shape<Sheet>());
  ASSERT_TRUE(built.ok());
  EXPECT_LT(built->node_count(), 20u);
}

TEST(YamlTest, AliasesCountAgainstTheBoundAsIfWrittenOut) {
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
    // Each case runs without a shape and with the one of Sheet, which has no a, b or c. Both must
    // agree, or the bound would depend on what the record reads.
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
  // The note holds 1 MiB and each alias adds another: two aliases make a little over 3 MiB and
  // pass. A third goes past 4 MiB by the few bytes of the other fields, and column 16 below is
  // where that third alias stands.
  EXPECT_TRUE(decode_yaml<Sheet>(head + "tags: [*p, *p]\n").ok());
  auto past = decode_yaml<Sheet>(head + "tags: [*p, *p, *p]\n");
  ASSERT_FALSE(past.ok());
  EXPECT_EQ(past.error().message(), "YAML with its aliases expanded exceeds 4 MiB at line 6 column 16");
}

TEST(YamlTest, TheSizeOfADocumentCountsWhatItHoldsAsIfWrittenOut) {
  const std::string head = "id: a\nname: n\nitems: []\nversion: 1\n";
  auto size_of = [](const std::string& text) {
    auto doc = read_yaml(text, false, yaml_shape<Sheet>());
    // An ASSERT would return without a value, which a lambda returning YamlSize cannot do, so a
    // failed read is recorded and an empty size returned.
    EXPECT_TRUE(doc.ok()) << doc.error().message();
    return doc.ok() ? doc->size() : YamlSize{};
  };
  const YamlSize written = size_of(head + "note: word\ntags: [word, word]\n");
  // Same content as above with the word given by alias. The extra key is not in Sheet, so neither
  // its aliases nor its numbers may show in the size.
  const YamlSize aliased = size_of(head + "note: &w word\ntags: [*w, *w]\nextra: [*w, [1, 2, 3]]\n");
  EXPECT_EQ(aliased.values, written.values);
  EXPECT_EQ(aliased.bytes, written.bytes);
  // The root, 6 keys, 6 values and 2 items.
  EXPECT_EQ(written.values, 15u);
  // Keys and scalar texts joined without punctuation. The empty list adds a value but no bytes.
  EXPECT_EQ(written.bytes, std::string("idanamenitemsversion1notewordtagswordword").size());
}

TEST(YamlTest, NestingAndAliasesAreBounded) {
  std::string deep;
  for (int i = 0; i < 200; ++i) deep += "[";
  auto d = parse_yaml(deep);
  ASSERT_FALSE(d.ok());
  // 128 levels are accepted, and the 129th bracket is the one refused.
  EXPECT_EQ(d.error().message(), "recursion limit exceeded at line 1 column 129");
  auto a = parse_yaml("a: &x [1, 2]\nb: *x\n");
  ASSERT_TRUE(a.ok());
  EXPECT_EQ((*a)["b"], json::parse("[1,2]"));
  std::string laughs = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  // Each line refers ten times to the line before it. With ten x in a, b stands for 100 and j for
  // 10^10, from a text of a few hundred bytes.
  for (char c = 'b'; c <= 'j'; ++c) {
    laughs += std::string(1, c) + ": &" + c + " [";
    // c - 1 is an int, so the cast is needed to append the letter of the previous line.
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
    // Only the innermost array grows after this, and its parent gets no further element, so the
    // pointer stays valid.
    cur = &cur->back();
  }
  // About 2000 levels are far beyond what the reader accepts, so the text is only checked for
  // being there and is not read back.
  EXPECT_FALSE(to_yaml(v).empty());
}

}  // namespace
}  // namespace infra::codec

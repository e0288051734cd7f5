/*
 * Decodes short YAML texts into the records Sheet and Item, checking the values read and the exact
 * wording and position of errors. The type of the target field decides how a scalar is read, so
 * the same spelling may be text in one field and null or a fault in another. Records and free maps
 * also differ in how they treat a repeated key.
 */
#include "infra/codec/yaml_input.h"

#include <gtest/gtest.h>

#include <string>

#include "infra/codec/record.h"
#include "infra/codec/yaml_sheet.h"

namespace infra::codec {
namespace {

using namespace yaml_sheet;

TEST(YamlInputTest, TextFieldsKeepTheSpellingOfPlainScalars) {
  // The id field takes the characters as written, so 1.50 keeps its last zero and null is a
  // four-letter word. A missing value reads as empty text.
  const std::pair<const char*, const char*> cases[] = {
      {"id: ~\n", "~"}, {"id: null\n", "null"}, {"id: 42\n", "42"}, {"id: true\n", "true"},
      {"id: 1.50\n", "1.50"}, {"id:\n", ""}, {"id: ''\n", ""}, {"id: \"null\"\n", "null"},
  };
  for (const auto& [line, id] : cases) {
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

TEST(YamlInputTest, RecordErrors) {
  // Messages start with the path to the field, if there is one, and positions count from 1:
  // "version: " fills nine columns, so its value is at column 10. A missing field is reported
  // where its record starts, a duplicate at the second key. 4294967296 is one more than a u32
  // holds.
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
  // The first document is complete here, so the refusal itself shows. An empty document after the
  // separator is enough to cause it.
  auto two_ok = decode_yaml<Sheet>("id: a\nname: n\nitems: []\nversion: 1\n---\n");
  ASSERT_FALSE(two_ok.ok());
  EXPECT_EQ(two_ok.error().message(), kYamlManyDocuments);
}

TEST(YamlInputTest, EmptyValuesAndFreeMaps) {
  // Sequences with no value after the key read as empty rather than as a type error. The numbers
  // under env become text, because its values are strings.
  auto s = decode_yaml<Sheet>(
      "id: a\nname: n\nitems:\ntags:\nversion: 1\nextra: {deep: [1]}\nenv:\n  K: 1\n  K: 2\n");
  ASSERT_TRUE(s.ok()) << s.error().message();
  EXPECT_TRUE(s->items.empty());
  EXPECT_TRUE(s->tags.empty());
  EXPECT_EQ(s->env.at("K"), "2");  // a free map keeps the later value
  // The repeated key in data is replaced whole, even though its value changes from a number to a
  // sequence.
  auto data = decode_yaml<Item>("id: i\nposition: {x: 100, y: -1.5}\ndata:\n  a: 1\n  a: [2]\n");
  ASSERT_TRUE(data.ok()) << data.error().message();
  EXPECT_EQ(data->position, (Pos{100, -1.5}));
  EXPECT_EQ(data->data, json::parse(R"({"a":[2]})"));
}

}  // namespace
}  // namespace infra::codec

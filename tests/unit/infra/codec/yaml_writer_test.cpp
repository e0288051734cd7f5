/*
 * Tests the YAML writer on the shared Sheet, Item and Pos records. One test pins the exact text,
 * and the others encode a record, decode it again and compare it with the original. The round
 * trips therefore rest on the reader and on the equality of the records as much as on the writer.
 */
#include "infra/codec/yaml_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "infra/codec/record.h"
#include "infra/codec/yaml_sheet.h"

namespace infra::codec {
namespace {

using namespace yaml_sheet;

TEST(YamlWriterTest, WriterLayout) {
  Sheet s;
  s.id = "w1";
  s.name = "Flow";
  // One item has nested free data and the other a null, which must be written as null and not left
  // empty.
  s.items = {Item{"n1", {100, 2.5}, json::parse(R"({"b":[1,"x"],"a":{}})")}, Item{"n2", {0, 1e20}, nullptr}};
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
  // An empty list needs its brackets, as a bare key would be an empty value. The unset note is
  // omitted, while empty tags and env are still written.
  EXPECT_EQ(encode_yaml(empty), "id: ''\nname: ''\nitems: []\ntags: []\nflag: false\nversion: 0\nenv: {}\n");
  EXPECT_EQ(to_yaml(json::parse("[[1, 2], [], {\"k\": [3]}]")), "- - 1\n  - 2\n- []\n- k:\n  - 3\n");
  EXPECT_EQ(to_yaml(json("x")), "x\n");
}

TEST(YamlWriterTest, WrittenTextsReadBackEqual) {
  // Each text either looks like another type, begins with or holds an indicator, or has spaces,
  // breaks or control characters that a plain scalar would lose.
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
    s.name = "n";
    s.note = t;
    s.tags = {t};
    // As a key the text meets stricter limits than as a value; the 1200-character one exceeds the
    // 1024 that YAML allows for an implicit key.
    s.env = {{t, t}};
    s.items = {Item{t, {0.1, -0.0}, json{{t, t}}}};
    const std::string yaml = encode_yaml(s);
    auto back = decode_yaml<Sheet>(yaml);
    ASSERT_TRUE(back.ok()) << "text [" << t << "]\n" << yaml << back.error().message();
    EXPECT_EQ(*back, s) << "text [" << t << "]\n" << yaml;
  }
}

TEST(YamlWriterTest, FloatsRoundTrip) {
  const double values[] = {100.0, 0.1, -2.5, 1e20, 1.5e-7, 5e-324, 1.7976931348623157e308, -0.0,
                           INFINITY, -INFINITY, NAN};
  for (double d : values) {
    Pos p{d, d};
    auto back = decode_yaml<Pos>(encode_yaml(p));
    ASSERT_TRUE(back.ok()) << encode_yaml(p);
    // The NaN case passes only because Pos treats two NaN values as equal.
    EXPECT_EQ(*back, p) << encode_yaml(p);
  }
  // Special values use the spellings of the core schema; a bare nan would read back as text.
  EXPECT_EQ(encode_yaml(Pos{NAN, -INFINITY}), "x: .nan\ny: -.inf\n");
}

}  // namespace
}  // namespace infra::codec

/*
 * Checks that mask_text replaces identifiers with numbered placeholders and returns the mapping
 * along with the masked text. A parameterised table covers which words count as identifiers, and
 * plain tests cover the numbering. A last table checks token_kind, which tells function-like words
 * from class-like ones.
 */
#include "feature/masking/mask.h"

#include <map>
#include <string>

#include <gtest/gtest.h>

namespace feature::masking {
namespace {

using Map = std::map<std::string, std::string>;

struct MaskCase {
  // Becomes part of the test's name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  const char* name;
  std::string input;
  std::string expected;
  // Maps each original word to its placeholder; a word that stays as it is must not appear.
  Map replacements;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// MaskCase. It prints the name in place of the raw members.
void PrintTo(const MaskCase& c, std::ostream* os) { *os << c.name; }

class MaskTextTest : public testing::TestWithParam<MaskCase> {};

TEST_P(MaskTextTest, Masks) {
  auto result = mask_text(GetParam().input);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->masked, GetParam().expected);
  EXPECT_EQ(result->replacements, GetParam().replacements);
}

// Functions and classes are numbered separately, by first appearance. In "Parser uses Parser and
// Lexer", Parser becomes ClassA both times, uses becomes fn1, "and" is skipped and Lexer becomes
// ClassB. A non-ASCII letter, mark or digit joins the word around it and keeps it unmasked, while
// a no-break space, a dash or an invalid byte separates words. Two-character words stay, but "a_1"
// is long enough.
INSTANTIATE_TEST_SUITE_P(
    Cases, MaskTextTest,
    testing::Values(
        MaskCase{"camel_and_snake", "getUserName calls get_user_name", "fn1 fn2 fn3",
                 {{"calls", "fn2"}, {"getUserName", "fn1"}, {"get_user_name", "fn3"}}},
        MaskCase{"classes_repeat_and_skip", "Parser uses Parser and Lexer",
                 "ClassA fn1 ClassA and ClassB",
                 {{"Lexer", "ClassB"}, {"Parser", "ClassA"}, {"uses", "fn1"}}},
        MaskCase{"ordinary_words", "Previous step output", "ClassA fn1 fn2",
                 {{"Previous", "ClassA"}, {"output", "fn2"}, {"step", "fn1"}}},
        MaskCase{"skip_words_case_sensitive", "The the Return return", "ClassA the ClassB return",
                 {{"Return", "ClassB"}, {"The", "ClassA"}}},
        MaskCase{"short_digit_start_and_non_ascii_stay", "id x1 Go 2fa naïve", "id x1 Go 2fa naïve",
                 {}},
        MaskCase{"upper_with_underscore_stays", "Get_user get_user", "Get_user fn1",
                 {{"get_user", "fn1"}}},
        MaskCase{"lower_then_upper_after_underscore_stays", "foo_Bar", "foo_Bar", {}},
        MaskCase{"bad_underscores_stay", "get__user get_ _get a_1", "get__user get_ _get fn1",
                 {{"a_1", "fn1"}}},
        MaskCase{"empty", "", "", {}},
        MaskCase{"accented_word_stays", "café cafe", "café fn1", {{"cafe", "fn1"}}},
        MaskCase{"cjk_joins_the_run", "日本abc abc日本 日本 abc", "日本abc abc日本 日本 fn1",
                 {{"abc", "fn1"}}},
        MaskCase{"combining_mark_joins_the_run", "abc\u0301 abc", "abc\u0301 fn1",
                 {{"abc", "fn1"}}},
        MaskCase{"zero_width_joiner_joins_the_run", "abc\u200Ddef", "abc\u200Ddef", {}},
        MaskCase{"non_ascii_digit_joins_the_run", "abc\u0663", "abc\u0663", {}},
        MaskCase{"nbsp_and_punctuation_separate", "foo\u00A0bar—baz(qux)",
                 "fn1\u00A0fn2—fn3(fn4)",
                 {{"bar", "fn2"}, {"baz", "fn3"}, {"foo", "fn1"}, {"qux", "fn4"}}},
        MaskCase{"invalid_utf8_is_a_separator_kept_as_is", "foo\xFF" "bar\xC3",
                 "fn1\xFF" "fn2\xC3", {{"bar", "fn2"}, {"foo", "fn1"}}}),
    [](const testing::TestParamInfo<MaskCase>& info) { return std::string(info.param.name); });

TEST(MaskTextTest, ClassPlaceholdersRunPastZ) {
  std::string input;
  // Fills ClassA to ClassZ with 26 distinct words, so "Last" is the 27th. Its letter is the
  // character after "Z" in ASCII, which is "[".
  for (char c = 'A'; c <= 'Z'; ++c) input += std::string("Tok") + c + "x ";
  input += "Last";
  auto result = mask_text(input);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->replacements.at("TokAx"), "ClassA");
  EXPECT_EQ(result->replacements.at("TokZx"), "ClassZ");
  EXPECT_EQ(result->replacements.at("Last"), "Class[");
  EXPECT_TRUE(result->masked.ends_with("ClassZ Class["));
}

// The counters belong to a single call, so the same placeholder can stand for different words in
// two results.
TEST(MaskTextTest, EachCallNumbersAfresh) {
  ASSERT_EQ(mask_text("alpha Beta")->masked, "fn1 ClassA");
  EXPECT_EQ(mask_text("gamma Delta")->masked, "fn1 ClassA");
}

TEST(TokenKindTest, UpperCaseFirstIsClassLike) {
  // True means function-like, which is also the answer for an empty token, a leading underscore or
  // digit and an invalid byte. The upper-case test covers non-ASCII letters, so "Élan" is
  // class-like here even though mask_text leaves accented words alone.
  const std::pair<const char*, bool> cases[] = {
      {"Parser", false}, {"parser", true}, {"", true}, {"_x", true}, {"9a", true},
      {"Élan", false},   {"\xFF", true}};
  for (const auto& [token, fn_like] : cases) EXPECT_EQ(token_kind(token), fn_like) << token;
}

}  // namespace
}  // namespace feature::masking

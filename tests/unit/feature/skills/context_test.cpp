/*
 * Pins down, byte for byte, the text made from a choice of skills. format_skill_context joins one
 * section per skill, and resolve_skill_context finds the skills by id, then puts a heading above
 * those sections. A preset text takes the place of both steps. The resolving tests share two skill
 * files, written afresh into the temporary tree.
 */
#include "feature/skills/context.h"

#include <gtest/gtest.h>

#include "feature/skills/catalog_fixture.h"

namespace feature::skills {
namespace {

using testing::CatalogTest;

TEST(FormatSkillContextTest, SectionsByteForByte) {
  struct Case {
    const char* name;
    std::vector<SkillContent> skills;
    std::string text;
  };
  // A body of white space is trimmed to nothing, which leaves the blank line after its heading and
  // the separator side by side: four newlines in a row. The bytes E3 80 80 are the ideographic
  // space in UTF-8, so trimming goes beyond ASCII.
  const Case cases[] = {
      {"two skills",
       {{"a", "Alpha", "one"}, {"b", "Beta", "two"}},
       "#### Alpha\n\none\n\n#### Beta\n\ntwo"},
      {"body trimmed", {{"a", "Alpha", " \n\tone\n\xE3\x80\x80"}}, "#### Alpha\n\none"},
      {"white-space body ends after the blank line",
       {{"a", "A", " \n "}, {"b", "B", "x"}},
       "#### A\n\n\n\n#### B\n\nx"},
      {"name neither trimmed nor escaped", {{"a", " *A*", "x"}}, "####  *A*\n\nx"},
      {"empty list", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(format_skill_context(c.skills), c.text);
  }
}

class ResolveSkillContextTest : public CatalogTest {
 protected:
  // The base SetUp must come first: write and str build on root_, which is empty until then.
  void SetUp() override {
    CatalogTest::SetUp();
    write("bundled/a.md", skill_text("Alpha", "c", "one"));
    write("bundled/b.md", skill_text("Beta", "c", "two"));
    folders_.bundled_skills_dir = str("bundled");
  }
  SkillsListParams folders_;
};

TEST_F(ResolveSkillContextTest, TextByteForByte) {
  auto text = resolve_skill_context(std::vector<std::string>{"a", "b"}, std::nullopt, folders_);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, std::optional<std::string>("### Active Developer Skills / Directives\n\n"
                                              "#### Alpha\n\none\n\n#### Beta\n\ntwo"));
}

TEST_F(ResolveSkillContextTest, OrderAndRepeatsFollowTheIds) {
  // "a" given twice yields its section twice; ids are not merged.
  auto text =
      resolve_skill_context(std::vector<std::string>{"b", "a", "a"}, std::nullopt, folders_);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(**text,
            "### Active Developer Skills / Directives\n\n"
            "#### Beta\n\ntwo\n\n#### Alpha\n\none\n\n#### Alpha\n\none");
}

TEST_F(ResolveSkillContextTest, Preset) {
  const std::vector<std::string> ids{"a", "b"};
  // White space only counts as no preset.
  auto built = resolve_skill_context(ids, std::string(" \n\t\n"), folders_);
  ASSERT_TRUE(built.ok());
  EXPECT_TRUE((*built)->starts_with("### Active Developer Skills / Directives\n\n#### Alpha"));

  // Anything else is used unchanged, and no skill is read: the folder may even be gone.
  folders_.bundled_skills_dir = str("gone");
  auto preset = resolve_skill_context(ids, std::string("\n\nmy context\n\n"), folders_);
  ASSERT_TRUE(preset.ok());
  EXPECT_EQ(*preset, std::optional<std::string>("\n\nmy context\n\n"));
  // Looking the ids up with the folder gone would have logged an "id not found" for each.
  EXPECT_TRUE(warnings().empty());
}

TEST_F(ResolveSkillContextTest, NoneWithoutIdsOrFoundSkills) {
  // No ids and an empty list are both a quiet "nothing to add".
  auto absent = resolve_skill_context(std::nullopt, std::nullopt, folders_);
  ASSERT_TRUE(absent.ok());
  EXPECT_EQ(*absent, std::nullopt);
  auto empty = resolve_skill_context(std::vector<std::string>{}, std::nullopt, folders_);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, std::nullopt);
  EXPECT_TRUE(warnings().empty());

  // Unknown ids do not fail the call. Each is warned about in the order given, and with no skill
  // found there is no text at all, not a lone heading.
  auto unknown = resolve_skill_context(std::vector<std::string>{"x", "y"}, std::nullopt, folders_);
  ASSERT_TRUE(unknown.ok());
  EXPECT_EQ(*unknown, std::nullopt);
  EXPECT_EQ(warnings(),
            (std::vector<std::string>{"skills: id not found: x", "skills: id not found: y"}));
}

}  // namespace
}  // namespace feature::skills

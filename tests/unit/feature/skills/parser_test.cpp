/*
 * Pins down how a Markdown skill file becomes an id, metadata and a prompt body. The tests follow
 * the order of the work: split_frontmatter cuts the text at its dashes, resolve_skill_identity
 * derives id and folder from the path, and parse_skill_file brings these together with the YAML
 * fields and the reference files. The first two are fed plain strings, while the parse tests put
 * real files below the fixture's root and read them back through the file system.
 */
#include "feature/skills/parser.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>

#include "feature/skills/catalog_fixture.h"
#include "support/temp_dir.h"

namespace feature::skills {
namespace {

using testing::CatalogTest;

TEST(SplitFrontmatterTest, Cases) {
  struct Case {
    const char* name;
    std::string text;
    std::string frontmatter;  // expected, when error is empty
    std::string body;
    std::string error;
  };
  // The expected values fit a split that takes off the opening dashes and one line feed, then
  // looks for a line feed followed by three dashes. So "---\n---\nbody" has no close left, its one
  // line feed being used up, while an extra empty line gives a close at once and an empty front
  // matter. With CRLF a carriage return follows the opening, so nothing more is taken off and
  // "\r\n" stays at the front.
  const Case cases[] = {
      {"plain", "---\nname: x\n---\nbody", "name: x", "body", ""},
      {"leading blank lines and spaces", " \n\n  ---\nk: v\n---\n\nbody", "k: v", "body", ""},
      {"leading ideographic space", "\xE3\x80\x80---\nk: v\n---\nb", "k: v", "b", ""},
      {"byte-order mark", "\xEF\xBB\xBF---\nk: v\n---\nb", "", "",
       "skill file missing frontmatter"},
      {"no delimiter", "name: x\n", "", "", "skill file missing frontmatter"},
      {"no closing", "---\nk: v\nbody", "", "", "skill file missing closing frontmatter"},
      {"closing right after opening", "---\n---\nbody", "", "",
       "skill file missing closing frontmatter"},
      {"one empty line between", "---\n\n---\nbody", "", "body", ""},
      {"crlf keeps carriage returns at the edges", "---\r\nname: x\r\n---\r\nbody\r\n",
       "\r\nname: x\r", "body\r\n", ""},
      {"rest of the closing line starts the body", "---\nk: v\n-----rest\nbody", "k: v",
       "--rest\nbody", ""},
      {"line feeds and carriage returns at the body's start", "---\nk\n---\r\n\r\n\n  body", "k",
       "  body", ""},
      {"yaml line of dashes ends the front matter", "---\na: 1\n---b: 2\n---\nz", "a: 1",
       "b: 2\n---\nz", ""},
      {"empty body", "---\nk\n---", "k", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto split = split_frontmatter(c.text);
    // A row with an error text must fail with exactly that error; an empty error means success,
    // even where front matter or body is empty too.
    if (!c.error.empty()) {
      ASSERT_FALSE(split.ok());
      EXPECT_EQ(split.error(), infra::AppError::invalid_params(c.error));
      continue;
    }
    ASSERT_TRUE(split.ok()) << split.error().message();
    EXPECT_EQ(split->frontmatter, c.frontmatter);
    EXPECT_EQ(split->body, c.body);
  }
}

TEST(SplitFrontmatterTest, PartsViewTheGivenText) {
  const std::string text = "---\nk: v\n---\nbody";
  auto split = split_frontmatter(text);
  ASSERT_TRUE(split.ok());
  // Both parts must point into text instead of owning copies, so a caller has to keep the text
  // alive for as long as it uses them. The body lies behind the front matter, hence these two
  // outer bounds cover both.
  EXPECT_GE(split->frontmatter.data(), text.data());
  EXPECT_LE(split->body.data() + split->body.size(), text.data() + text.size());
}

TEST(ResolveSkillIdentityTest, Cases) {
  struct Case {
    std::string path;
    std::string id;  // empty: the error below
    std::string folder;
    std::string error;
  };
  // SKILL.md takes its id from the folder above it; other files use their own name without the
  // last extension, so a.b.md gives a.b. SKILL.md and /SKILL.md have no named folder above them
  // and fail. A byte that is not valid UTF-8 fails as well and appears in the message as U+FFFD,
  // which keeps the message itself valid text.
  const Case cases[] = {
      {"dir/code-review.md", "code-review", "dir", ""},
      {"dir/a.b.md", "a.b", "dir", ""},
      {"x.md", "x", ".", ""},
      {"/abs/skills/SKILL.md", "skills", "/abs/skills", ""},
      {"a/lint/SKILL.md", "lint", "a/lint", ""},
      {"SKILL.md", "", "", "invalid skill folder: SKILL.md"},
      {"/SKILL.md", "", "", "invalid skill folder: /SKILL.md"},
      {"", "", "", "invalid skill path: "},
      {"/", "", "", "invalid skill path: /"},
      {"a/..", "", "", "invalid skill path: a/.."},
      {"dir/\xFF.md", "", "", "invalid skill path: dir/\uFFFD.md"},
      {"bad\xFF/SKILL.md", "", "", "invalid skill folder: bad\uFFFD/SKILL.md"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto identity = resolve_skill_identity(c.path);
    if (!c.error.empty()) {
      ASSERT_FALSE(identity.ok());
      EXPECT_EQ(identity.error(), infra::AppError::invalid_params(c.error));
      continue;
    }
    ASSERT_TRUE(identity.ok()) << identity.error().message();
    EXPECT_EQ(identity->id, c.id);
    EXPECT_EQ(identity->skill_folder, std::filesystem::path(c.folder));
  }
}

// Sets the parse tests on the shared catalog fixture. Its write returns the path of the file it
// made, so a call can be handed straight to parse_skill_file.
class ParseSkillFileTest : public CatalogTest {};

TEST_F(ParseSkillFileTest, IdFromPlaceAndFrontmatterIdChecked) {
  // The arguments are name, category, body and, optionally, a front matter id. The description is
  // built from the name, hence "about X" below.
  const std::string text = skill_text("X", "c", "word", "x");
  auto good = parse_skill_file(write("s/x.md", text), SkillSource::Global);
  ASSERT_TRUE(good.ok()) << good.error().message();
  EXPECT_EQ(good->metadata.id, "x");
  EXPECT_EQ(good->metadata.name, "X");
  EXPECT_EQ(good->metadata.category, "c");
  EXPECT_EQ(good->metadata.description, "about X");
  EXPECT_EQ(good->metadata.source, SkillSource::Global);
  // Stays unset for a skill that is parsed directly; plugin discovery is what fills it in.
  EXPECT_FALSE(good->metadata.plugin_id);
  EXPECT_EQ(good->body, "word");

  // The same text under another file name. The id comes from the path and the front matter id can
  // only confirm it, so x against y is refused instead of renaming the skill.
  auto y = write("s/y.md", text);
  auto bad = parse_skill_file(y, SkillSource::Global);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(),
            infra::AppError::invalid_params("skill id mismatch in " + y.string() +
                                            ": frontmatter id 'x' != expected id 'y'"));

  // A front matter without id, or with a null id, fits any file name.
  EXPECT_TRUE(
      parse_skill_file(write("s/z.md", skill_text("Z", "c", "b")), SkillSource::Global).ok());
  EXPECT_TRUE(
      parse_skill_file(write("s/n.md", skill_text("N", "c", "b", "null")), SkillSource::Global)
          .ok());
  // Compared exactly: letter case counts.
  EXPECT_FALSE(
      parse_skill_file(write("s/Q.md", skill_text("Q", "c", "b", "q")), SkillSource::Global).ok());
}

TEST_F(ParseSkillFileTest, ReferenceFilesInOrder) {
  // Two folder names count, reference and references, and neither is searched below its first
  // level. The ending must be .md in lower case. B.md and b.md are separate files only on a
  // case-sensitive file system, which this test needs.
  write("lint/SKILL.md", skill_text("Lint", "c", "  the body  "));
  write("lint/reference/b.md", "bee\n");
  write("lint/reference/a.md", "\n ay \n");
  write("lint/reference/B.md", "capital");
  write("lint/reference/README.MD", "not a reference");
  write("lint/reference/notes.txt", "not a reference");
  write("lint/reference/deeper/d.md", "not searched");
  write("lint/references/c.md", "see");
  auto skill = parse_skill_file(root_ / "lint/SKILL.md", SkillSource::Bundled);
  ASSERT_TRUE(skill.ok()) << skill.error().message();
  EXPECT_EQ(skill->metadata.id, "lint");
  // Names sort by byte value, so B (0x42) comes before a (0x61) and b. The body and each reference
  // are trimmed before they are joined with a blank line, and each heading carries the file name.
  EXPECT_EQ(skill->body,
            "the body\n\n"
            "## Reference: B.md\n\ncapital\n\n"
            "## Reference: a.md\n\nay\n\n"
            "## Reference: b.md\n\nbee\n\n"
            "## Reference: c.md\n\nsee");
}

TEST_F(ParseSkillFileTest, EmptyBodyWithReferencesStartsWithBlankLine) {
  write("e/SKILL.md", "---\nname: E\ncategory: c\ndescription: d\n---\n");
  write("e/references/r.md", "ref");
  auto skill = parse_skill_file(root_ / "e/SKILL.md", SkillSource::Bundled);
  ASSERT_TRUE(skill.ok()) << skill.error().message();
  // The blank line is put before a reference heading even when no body precedes it, so the result
  // is not trimmed again after joining.
  EXPECT_EQ(skill->body, "\n\n## Reference: r.md\n\nref");
}

TEST_F(ParseSkillFileTest, CrlfFileParses) {
  // The split leaves carriage returns around the front matter, as shown above; the YAML reader has
  // to take them as line ends, so that they don't end up in the name or description.
  auto skill = parse_skill_file(
      write("crlf.md", "---\r\nname: C\r\ncategory: c\r\ndescription: d\r\n---\r\nline one\r\n"),
      SkillSource::Bundled);
  ASSERT_TRUE(skill.ok()) << skill.error().message();
  EXPECT_EQ(skill->metadata.name, "C");
  EXPECT_EQ(skill->metadata.description, "d");
  EXPECT_EQ(skill->body, "line one");
}

// Only a regular file inside the skill's folder, and no more of it than a prompt can use, is a
// reference: anything else fails its skill as an unreadable reference does, and nothing blocks.
TEST_F(ParseSkillFileTest, ReferencesReadOnlyWhereTheyStand) {
  write("q/SKILL.md", skill_text("Q", "c", "body"));
  mkdir("q/reference");
  write("q/shared.md", "shared");
  // A link's target is resolved from the folder that holds the link, so this one leads to
  // q/shared.md, still inside q. The heading uses the link's name, not the target's.
  std::filesystem::create_symlink("../shared.md", root_ / "q/reference/inside.md");
  auto linked = parse_skill_file(root_ / "q/SKILL.md", SkillSource::Bundled);
  ASSERT_TRUE(linked.ok()) << linked.error().message();
  EXPECT_EQ(linked->body, "body\n\n## Reference: inside.md\n\nshared");

  struct Case {
    const char* name;
    // Returns void because the ASSERT macros need a void function; a failing one leaves only the
    // lambda.
    std::function<void(const std::filesystem::path&)> make;
    std::string error;
  };
  // Opening a pipe for reading normally waits for a writer, and /dev/zero never ends, so a
  // careless read would hang here instead of failing. The last row is one byte over the limit.
  const Case cases[] = {
      {"pipe.md", [](const auto& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, "not a regular file"},
      {"zero.md", [](const auto& p) { std::filesystem::create_symlink("/dev/zero", p); },
       "leads outside the folder being read"},
      {"key.md", [](const auto& p) { std::filesystem::create_symlink("/etc/passwd", p); },
       "leads outside the folder being read"},
      {"big.md", [](const auto& p) { test_support::write_text(p, std::string(kReferenceFileBytes + 1, 'x')); },
       "file is larger than 2 MiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path file = root_ / "q/reference" / c.name;
    c.make(file);
    // inside.md is still in the folder and readable, yet one bad reference fails the whole skill;
    // no partial body is returned.
    auto skill = parse_skill_file(root_ / "q/SKILL.md", SkillSource::Bundled);
    ASSERT_FALSE(skill.ok());
    EXPECT_EQ(skill.error(), infra::AppError::internal("read " + file.string() + ": " + c.error));
    // Each row must leave the folder as it found it, or the next one could report this file
    // instead of its own. For a link, remove deletes the link and not its target.
    std::filesystem::remove(file);
  }
}

TEST_F(ParseSkillFileTest, ReferenceFolderAsFileIsIgnored) {
  write("f/SKILL.md", skill_text("F", "c", "body"));
  write("f/reference", "a file, not a folder");
  auto skill = parse_skill_file(root_ / "f/SKILL.md", SkillSource::Bundled);
  ASSERT_TRUE(skill.ok()) << skill.error().message();
  EXPECT_EQ(skill->body, "body");
}

TEST_F(ParseSkillFileTest, Failures) {
  write("r/SKILL.md", skill_text("R", "c", "body"));
  // A folder whose name ends in .md is still taken for a reference, and reading it then fails.
  // Just the start of the message is checked, up to the system's own reason.
  mkdir("r/reference/notes.md");
  auto folder_ref = parse_skill_file(root_ / "r/SKILL.md", SkillSource::Bundled);
  ASSERT_FALSE(folder_ref.ok());
  EXPECT_EQ(folder_ref.error().kind(), infra::ErrorKind::Internal);
  EXPECT_TRUE(
      folder_ref.error().message().starts_with("read " + str("r/reference/notes.md") + ": "))
      << folder_ref.error().message();

  auto missing = parse_skill_file(root_ / "none.md", SkillSource::Bundled);
  ASSERT_FALSE(missing.ok());
  // A missing skill file gives the bare system text without a path, unlike an unreadable
  // reference, whose message names the file.
  EXPECT_EQ(missing.error(), infra::AppError::internal("No such file or directory"));

  auto not_utf8 = parse_skill_file(write("bin.md", "---\nname: \xFF\n---\n"), SkillSource::Bundled);
  ASSERT_FALSE(not_utf8.ok());
  EXPECT_EQ(not_utf8.error().kind(), infra::ErrorKind::Internal);

  // The split accepts this text and yields an empty front matter, so the failure comes from the
  // next step, reading the YAML fields, and is reported as invalid params.
  auto empty_frontmatter =
      parse_skill_file(write("empty.md", "---\n\n---\nbody"), SkillSource::Bundled);
  ASSERT_FALSE(empty_frontmatter.ok());
  EXPECT_EQ(empty_frontmatter.error().kind(), infra::ErrorKind::InvalidParams);
  EXPECT_TRUE(empty_frontmatter.error().message().starts_with("skill frontmatter invalid: "));
}

}  // namespace
}  // namespace feature::skills

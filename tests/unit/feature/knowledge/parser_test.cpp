#include "feature/knowledge/parser.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "feature/knowledge/knowledge.h"
#include "support/temp_dir.h"

namespace feature::knowledge::parser {
namespace {

TEST(TaskIdFromFilenameTest, Table) {
  const std::string kDefault(kDefaultTaskIdPattern);
  struct Case {
    std::string name;
    std::string pattern;
    std::optional<std::string> id;
  };
  const Case cases[] = {
      {"PROJ-12.md", kDefault, "PROJ-12"},
      {"proj-12.md", kDefault, std::nullopt},
      {"PROJ-12-notes.md", kDefault, std::nullopt},
      {"notes.md", kDefault, std::nullopt},
      {"PROJ-12.MD", kDefault, std::nullopt},
      {".md", kDefault, std::nullopt},
      {"PROJ-12.md.txt", kDefault, std::nullopt},
      {"P-1.md", kDefault, std::nullopt},  // one capital is not enough
      // A user pattern is anchored whole; one starting with "^" takes a prefix.
      {"TASK-7.md", normalize_pattern("TASK-\\d+"), "TASK-7"},
      {"TASK-7-login.md", normalize_pattern("TASK-\\d+"), std::nullopt},
      {"TASK-7-login.md", normalize_pattern("^TASK-\\d+"), "TASK-7"},
      // Group 1 when it took part, else the whole match.
      {"AB-3_fix.md", normalize_pattern("^([A-Z]+-\\d+)_.*"), "AB-3"},
      {"x-9.md", "^(a)?x-\\d", "x-9"},
      {"ax-9.md", "^(a)?x-\\d", "a"},
      {"x-9.md", "^()x", ""},  // an empty group that took part is an empty id
      // The first match in the stem, not necessarily at its end or start.
      {"x T-5 and T-6.md", "^.*?(T-\\d)", "T-5"},
      // The empty pattern matches no non-empty stem; a broken one yields nothing.
      {"A-1.md", normalize_pattern(""), std::nullopt},
      {"A-1.md", normalize_pattern("   "), std::nullopt},
      {"A-1.md", "^([A-Z", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(task_id_from_filename(c.name, c.pattern), c.id) << c.name << " / " << c.pattern;
  }
}

TEST(NormalizePatternTest, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"TASK-\\d+", "^(TASK-\\d+)$"},
      {"  TASK-\\d+\t", "^(TASK-\\d+)$"},
      {"^TASK-\\d+", "^TASK-\\d+"},  // no "$" is added
      {"  ^A", "^A"},
      {"", "^()$"},
      {" \n ", "^()$"},
      {"a|b", "^(a|b)$"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_pattern(in), out) << in;
  // pattern_for_stem does not trim.
  EXPECT_EQ(pattern_for_stem(" A"), "^( A)$");
}

TEST(TaskIdPatternTest, CompileErrorCarriesTheLibraryText) {
  auto compiled = TaskIdPattern::compile("^([A-Z");
  ASSERT_FALSE(compiled.ok());
  EXPECT_EQ(compiled.error().kind(), infra::ErrorKind::InvalidParams);
  EXPECT_EQ(compiled.error().message(), "invalid taskIdPattern: missing ]: [A-Z");
  EXPECT_TRUE(TaskIdPattern::compile("^()$").ok());
}

TEST(ParseMarkdownFileTest, ContentAndModificationTime) {
  test_support::TempDir dir;
  auto file = dir.write("T-1.md", "# Title\n\nbody \xc3\xa9\n");
  struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 250000000}};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  auto doc = parse_markdown_file(file, "T-1");
  ASSERT_TRUE(doc.ok()) << doc.error().message();
  EXPECT_EQ(*doc, (TaskDocument{"T-1", file.string(), "# Title\n\nbody \xc3\xa9\n",
                                "2023-11-14T22:13:20.250+00:00"}));
}

TEST(ParseMarkdownFileTest, ModificationTimesOutsideOneNanosecondCount) {
  // The file system's own limits (ext4: 1901 to 2446) bound what a test can set.
  const std::pair<struct timespec, const char*> cases[] = {
      {{13569465600, 500000000}, "2400-01-01T00:00:00.500+00:00"},
      {{-315619200, 250000000}, "1960-01-01T00:00:00.250+00:00"},
  };
  test_support::TempDir dir;
  auto file = dir.write("T-1.md", "x");
  for (const auto& [when, text] : cases) {
    struct timespec times[2] = {{0, UTIME_OMIT}, when};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    auto doc = parse_markdown_file(file, "T-1");
    ASSERT_TRUE(doc.ok()) << doc.error().message();
    EXPECT_EQ(doc->updated_at, text);
  }
}

TEST(ParseMarkdownFileTest, UnreadableFilesAreInternalErrors) {
  test_support::TempDir dir;
  auto bad = dir.write("B-1.md", "ok \xff\xfe");
  const std::pair<std::filesystem::path, std::string> cases[] = {
      {bad, "stream did not contain valid UTF-8"},
      {dir.path() / "missing.md", "No such file or directory"},
  };
  for (const auto& [path, message] : cases) {
    auto doc = parse_markdown_file(path, "B-1");
    ASSERT_FALSE(doc.ok());
    EXPECT_EQ(doc.error().kind(), infra::ErrorKind::Internal);
    EXPECT_EQ(doc.error().message(), message);
  }
}

}  // namespace
}  // namespace feature::knowledge::parser

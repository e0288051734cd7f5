/*
 * Tests the path helpers on plain strings, mostly as tables: last component, extension and stem,
 * then equality, joining and conversion to text. No test opens a file.
 */
#include "infra/codec/paths.h"

#include <gtest/gtest.h>

#include <fstream>

namespace infra::codec {
namespace {

using Opt = std::optional<std::string_view>;

TEST(PathsTest, ComponentTable) {
  struct Case {
    const char* path;
    Opt name;
    Opt ext;
    Opt stem;
  };
  // Trailing slashes and a final "/." are dropped, but a final ".." leaves no name. A leading dot
  // starts no extension, and "a." has an empty extension, which is not the same as none.
  const Case cases[] = {
      {"proj/", "proj", std::nullopt, "proj"},
      {"a/b/c.yaml", "c.yaml", "yaml", "c"},
      {".", std::nullopt, std::nullopt, std::nullopt},
      {"/", std::nullopt, std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt, std::nullopt},
      {"..", std::nullopt, std::nullopt, std::nullopt},
      {"a/..", std::nullopt, std::nullopt, std::nullopt},
      {"a/.", "a", std::nullopt, "a"},
      {"./", std::nullopt, std::nullopt, std::nullopt},
      {".hidden", ".hidden", std::nullopt, ".hidden"},
      {".hidden.yaml", ".hidden.yaml", "yaml", ".hidden"},
      {"dir/x.agent.yaml", "x.agent.yaml", "yaml", "x.agent"},
      {"a.", "a.", "", "a"},
      {"//srv//file.yml//", "file.yml", "yml", "file"},
      {"noext", "noext", std::nullopt, "noext"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(file_name(c.path), c.name) << c.path;
    EXPECT_EQ(extension(c.path), c.ext) << c.path;
    EXPECT_EQ(file_stem(c.path), c.stem) << c.path;
  }
}

TEST(PathsTest, FolderEquality) {
  // Repeated slashes and inner dots do not count, but a leading "./" does, and ".." is not
  // resolved against the component before it.
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"a/b/c", "a//b/./c/", true},
      {"/x/y", "/x/y/", true},
      {"/x/y", "//x///y", true},
      {"./a", "a", false},
      {"a/../b", "b", false},
      {"/a", "a", false},
      {"a/b", "a/c", false},
      {".", "./", true},
      {"a/./", "a", true},
  };
  for (const auto& [a, b, same] : cases) EXPECT_EQ(same_path(a, b), same) << a << " vs " << b;
}

TEST(PathsTest, Join) {
  EXPECT_EQ(join_path("a", "b"), "a/b");
  EXPECT_EQ(join_path("a/", "b"), "a/b");
  EXPECT_EQ(join_path("", "b"), "b");
  // An absolute second part replaces the first.
  EXPECT_EQ(join_path("a", "/abs"), "/abs");
  // An empty second part still adds the separator.
  EXPECT_EQ(join_path("a", ""), "a/");
}

TEST(PathsTest, PathTextReplacesBytesThatAreNotUtf8) {
  EXPECT_EQ(path_text(std::filesystem::path("a\xff")), "a\xef\xbf\xbd");
}

}  // namespace
}  // namespace infra::codec

#include "feature/catalog/folders.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <iterator>

#include "infra/bound.h"
#include "support/temp_dir.h"

namespace feature::catalog {
namespace {

using test_support::TempDir;
using test_support::read_text;

std::vector<fs::path> paths_of(const std::vector<Place>& places) {
  std::vector<fs::path> paths;
  for (const Place& place : places) paths.push_back(place.path());
  return paths;
}

TEST(ResolveDirsTest, PriorityExistenceAndWorkspaceDedup) {
  TempDir t;
  fs::path shipped = t.mkdir("shipped");
  fs::path named = t.mkdir("named");
  fs::path workspace = t.mkdir("ws/.orvikflow/agents");
  t.write("file", "x");

  struct Case {
    const char* name;
    CatalogFolders folders;
    std::vector<fs::path> expected;
  };
  const Case cases[] = {
      {"none", {}, {}},
      {"all_three", {t / "ws", named, shipped}, {shipped, named, workspace}},
      {"missing_and_file_left_out", {t / "nows", t / "nothere", t / "file"}, {}},
      {"empty_named_is_no_directory", {std::nullopt, fs::path(""), shipped}, {shipped}},
      {"workspace_equal_to_shipped_as_written",
       {t / "ws", std::nullopt, fs::path((t / "ws").string() + "//.orvikflow/./agents/")},
       {fs::path((t / "ws").string() + "//.orvikflow/./agents/")}},
      {"shipped_equal_named_both_stay", {std::nullopt, shipped, shipped}, {shipped, shipped}},
      {"workspace_dup_of_named", {t / "ws", workspace, std::nullopt}, {workspace}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(paths_of(resolve_dirs(c.folders, "agents")), c.expected) << c.name;
  }
}

TEST(ResolveDirsTest, EmptyWorkspaceRootIsRelativeToWorkingFolder) {
  TempDir t;
  t.mkdir(".orvikflow/tools");
  fs::path before = fs::current_path();
  fs::current_path(t.path());
  auto dirs = resolve_dirs({fs::path(""), std::nullopt, std::nullopt}, "tools");
  fs::current_path(before);
  ASSERT_EQ(dirs.size(), 1u);
  EXPECT_EQ(dirs[0].path(), fs::path(".orvikflow/tools"));
}

TEST(TargetDirTest, AbsoluteDirWinsElseJoined) {
  EXPECT_EQ(target_dir("/ws", "/abs/agents"), fs::path("/abs/agents"));
  EXPECT_EQ(target_dir("/ws", "agents"), fs::path("/ws/agents"));
  EXPECT_EQ(target_dir("/ws", ""), fs::path("/ws/"));
}

TEST(FileNameRulesTest, ExtensionAndSuffix) {
  struct Case { const char* name; bool yaml; bool tool; };
  for (const auto& c : {Case{"a.agent.yaml", true, false}, Case{"a.yml", true, false},
                        Case{"A.YAML", false, false}, Case{".yaml", false, false},
                        Case{".hidden.yaml", true, false}, Case{"notes.txt", false, false},
                        Case{"x.tool.yaml", true, true}, Case{"x.tool.yml", true, true},
                        Case{".tool.yml", true, true}, Case{"a.TOOL.yaml", true, false},
                        Case{"a.tool.yaml.bak", false, false},
                        Case{".x.agent.yaml.1-0.tmp", false, false}}) {
    EXPECT_EQ(has_yaml_extension(fs::path("/d") / c.name), c.yaml) << c.name;
    EXPECT_EQ(file_name_ends_with(fs::path("/d") / c.name, {".tool.yaml", ".tool.yml"}), c.tool)
        << c.name;
  }
  EXPECT_FALSE(file_name_ends_with(fs::path("/d/\xff.tool.yaml"), {".tool.yaml"}));
}

// Every entry of a folder, whatever its kind.
std::size_t entry_count(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(OpenCatalogDirTest, RegularFilesInFileNameOrderAndErrors) {
  TempDir t;
  for (const char* name : {"b.yaml", "B.yaml", "a.yaml", "_z"}) t.write(std::string("d/") + name, "");
  t.mkdir("d/sub.yaml");
  t.write("elsewhere/c.yaml", "");
  fs::create_symlink(t / "elsewhere/c.yaml", t / "d/c.yaml");
  fs::create_symlink(t / "nowhere", t / "d/broken.yaml");
  auto entries = open_catalog_dir(t / "d");
  ASSERT_TRUE(entries.ok());
  std::vector<std::string> names;
  for (const auto& p : entries->files) names.push_back(p.filename().string());
  // A link to a regular file is listed as one (reading it is another matter); folders and broken
  // links are not.
  EXPECT_EQ(names, (std::vector<std::string>{"B.yaml", "_z", "a.yaml", "b.yaml", "c.yaml"}));

  auto missing = open_catalog_dir(t / "nope");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "No such file or directory");
}

TEST(ReadTextFileTest, Errors) {
  TempDir t;
  fs::path good = t.write("good.yaml", "id: x\n");
  fs::path binary = t.write("img.png", std::string("\x89PNG\r\n\x1a\n\xff\xfe", 10));
  auto text = read_text_file(good);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "id: x\n");

  // Read where it stands: a link that stays in the folder is followed, one that leads out of it
  // is not, whatever it leads to, and nothing past 4 MiB is read.
  fs::path secret = t.write("outside/secret.env", "TOKEN=ghp_secret\n");
  fs::path catalog = t.mkdir("catalog");
  fs::create_symlink(good, catalog / "inside-up.yaml");
  fs::create_symlink("../outside/secret.env", catalog / "out.yaml");
  fs::create_symlink("/dev/zero", catalog / "zero.yaml");
  t.write("catalog/real.yaml", "id: real\n");
  fs::create_symlink("real.yaml", catalog / "alias.yaml");
  ASSERT_EQ(::mkfifo((catalog / "fifo.yaml").c_str(), 0600), 0);
  t.write("catalog/big.yaml", std::string(infra::kCatalogFileBytes + 1, 'x'));
  t.write("catalog/limit.yaml", std::string(infra::kCatalogFileBytes, 'x'));
  auto alias = read_text_file(catalog / "alias.yaml");
  ASSERT_TRUE(alias.ok()) << alias.error().message();
  EXPECT_EQ(*alias, "id: real\n");
  EXPECT_TRUE(read_text_file(catalog / "limit.yaml").ok());

  struct Case { fs::path path; std::string message; };
  const std::string outside = ": leads outside the folder being read";
  for (const auto& c : {Case{t / "missing.yaml", "read " + (t / "missing.yaml").string() +
                                                     ": No such file or directory"},
                        Case{binary, "read " + binary.string() +
                                         ": stream did not contain valid UTF-8"},
                        Case{t.path(), "read " + t.path().string() + ": Is a directory"},
                        Case{catalog / "inside-up.yaml", "read " + (catalog / "inside-up.yaml").string() + outside},
                        Case{catalog / "out.yaml", "read " + (catalog / "out.yaml").string() + outside},
                        Case{catalog / "zero.yaml", "read " + (catalog / "zero.yaml").string() + outside},
                        Case{catalog / "fifo.yaml", "read " + (catalog / "fifo.yaml").string() +
                                                        ": not a regular file"},
                        Case{catalog / "big.yaml", "read " + (catalog / "big.yaml").string() +
                                                       ": file is larger than 4 MiB"}}) {
    auto result = read_text_file(c.path);
    ASSERT_FALSE(result.ok()) << c.path;
    EXPECT_EQ(result.error().kind(), infra::ErrorKind::Internal);
    EXPECT_EQ(result.error().message(), c.message);
  }
}

TEST(ForEachCatalogFileTest, VisitsCandidatesHighestPrecedenceFirstAndSkipsFailures) {
  TempDir t;
  t.write("low/z.yaml", "");
  t.write("low/a.yaml", "");
  t.write("low/notes.md", "");
  t.mkdir("low/sub.yaml");
  t.write("high/bad.yaml", "");
  t.write("high/m.yml", "");
  std::vector<std::string> seen;
  for_each_catalog_file({t / "low", t / "gone", t / "high"}, "agents", has_yaml_extension,
                        [&](const fs::path& p, std::string_view) -> infra::Status {
                          seen.push_back(p.parent_path().filename().string() + "/" +
                                         p.filename().string());
                          if (p.filename() == "bad.yaml") return infra::AppError::internal("x");
                          return infra::ok_status();
                        });
  EXPECT_EQ(seen, (std::vector<std::string>{"high/m.yml", "high/bad.yaml", "low/z.yaml",
                                            "low/a.yaml"}));
}

TEST(FindNamedFileTest, HighestPriorityRegularFile) {
  TempDir t;
  t.write("low/x.agent.yaml", "low");
  t.write("high/x.agent.yaml", "high");
  t.mkdir("higher/x.agent.yaml");  // a folder of that name does not count
  auto found = find_named_file({t / "low", t / "high", t / "higher"}, "x.agent.yaml");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path, t / "high/x.agent.yaml");
  EXPECT_FALSE(find_named_file({t / "low"}, "y.agent.yaml"));
}

TEST(PublishFileTest, WritesWholeAndReplaces) {
  TempDir t;
  auto path = publish_file(t / "ws", "agents", "a.agent.yaml", "first\n");
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(*path, t / "ws/agents/a.agent.yaml");
  ::chmod(path->c_str(), 0640);
  ASSERT_TRUE(publish_file(t / "other", t / "ws/agents", "a.agent.yaml", "second\n").ok());
  EXPECT_EQ(read_text(t / "ws/agents/a.agent.yaml"), "second\n");
  EXPECT_EQ(fs::status(t / "ws/agents/a.agent.yaml").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // Only the file itself is left: no temporary beside it.
  EXPECT_EQ(entry_count(t / "ws/agents"), 1u);
}

TEST(PublishFileTest, FolderThatCannotBeCreated) {
  TempDir t;
  t.write("ws/blocker", "a file where the folder should be");
  auto result = publish_file(t / "ws", "blocker/agents", "a.agent.yaml", "x");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind(), infra::ErrorKind::Internal);
  EXPECT_EQ(result.error().message(),
            "mkdir " + (t / "ws/blocker/agents").string() + ": Not a directory");
}

TEST(PublishFileTest, WriteFailureLeavesNoTemporary) {
  TempDir t;
  // A folder standing where the file goes makes the final rename fail.
  fs::path dir = t.mkdir("agents");
  t.mkdir("agents/a.agent.yaml/inner");
  auto result = publish_file(t.path(), dir, "a.agent.yaml", "new\n");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind(), infra::ErrorKind::Internal);
  EXPECT_EQ(result.error().message(),
            "write " + (dir / "a.agent.yaml").string() + ": Is a directory");
  EXPECT_EQ(entry_count(dir), 1u);
}

TEST(DeleteFileTest, TrueThenFalse) {
  TempDir t;
  t.write("ws/agents/a.agent.yaml", "x");
  t.mkdir("ws/agents/d.agent.yaml");
  EXPECT_TRUE(*delete_file(t / "ws", "agents", "a.agent.yaml"));
  EXPECT_FALSE(*delete_file(t / "ws", "agents", "a.agent.yaml"));
  EXPECT_FALSE(*delete_file(t / "ws", "agents", "d.agent.yaml"));
  EXPECT_FALSE(*delete_file(t / "ws", "missing-folder", "a.agent.yaml"));
  EXPECT_FALSE(fs::exists(t / "ws/missing-folder"));
}

}  // namespace
}  // namespace feature::catalog

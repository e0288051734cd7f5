/*
 * Checks how folders are made, and files replaced and removed, through an open folder handle when
 * symbolic links lie on the way. The fixture builds a small tree of files and links on disk and
 * opens its workspace as the bound. The tests act through that handle or one opened from it, then
 * inspect the disk by plain paths, so a write that lands in the wrong place is seen there. One
 * test opens a folder as a given one instead, to show the contrast.
 */
#include "infra/fs/write_inside.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "infra/fs/file_io.h"
#include "infra/fs/inside.h"
#include "support/temp_dir.h"

namespace infra::fs {
namespace {

namespace stdfs = std::filesystem;
using test_support::TempDir;

// The names in `folder`, sorted.
std::string entries_of(const stdfs::path& folder) {
  // The set gives a fixed order, since directory_iterator promises none. Links are listed by their
  // own names, dangling ones too, and an empty folder gives "".
  std::set<std::string> sorted;
  for (const auto& entry : stdfs::directory_iterator(folder)) sorted.insert(entry.path().filename().native());
  std::string names;
  for (const auto& name : sorted) names += (names.empty() ? "" : ",") + name;
  return names;
}

// A workspace "ws" bounding what is written through it, beside a folder of the user's, "out".
class WriteInsideTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_.write("ws/shared/x.yaml", "old shared");
    tmp_.write("ws/shared/y.yaml", "old y");
    tmp_.write("out/x.yaml", "old outside");
    tmp_.mkdir("ws/defs");
    tmp_.mkdir("ws/config");
    // A relative target is resolved from the folder that holds the link, so this one leads to
    // ws/shared/x.yaml.
    link("../shared/x.yaml", "ws/defs/inside.yaml");
    link((tmp_ / "out/x.yaml").native(), "ws/defs/outside.yaml");
    link("nowhere.yaml", "ws/defs/dangling.yaml");
    link("shared", "ws/linked-in");
    link((tmp_ / "out").native(), "ws/linked-out");
    link("../config", "ws/defs/config");
    std::error_code error;
    auto root = open_bounding_folder(tmp_ / "ws", error);
    ASSERT_TRUE(root) << error.message();
    ws_ = std::move(*root);
  }

  void link(const std::string& target, std::string_view at) { stdfs::create_symlink(target, tmp_ / at); }

  OpenFolder open_in_ws(const char* relative) {
    std::error_code error;
    auto folder = open_folder_inside(ws_, relative, error);
    EXPECT_TRUE(folder) << relative << ": " << error.message();
    // ASSERT_ macros need a void function, so a failure is only recorded here and the caller gets
    // a default-constructed folder.
    return folder ? std::move(*folder) : OpenFolder();
  }

  TempDir tmp_;
  OpenFolder ws_;
};

TEST_F(WriteInsideTest, FoldersAreMadeOnlyWithinTheReach) {
  struct Case {
    const char* relative;
    // A default error_code means success, so this one field also decides whether a folder is
    // expected back.
    std::error_code error;
    const char* made;  // the folder that must exist afterwards, below tmp_
  };
  const auto os = [](std::errc e) { return std::make_error_code(e); };
  const Case cases[] = {
      {"new/deeper", {}, "ws/new/deeper"},
      {"linked-in/sub", {}, "ws/shared/sub"},  // through a link that stays inside
      {"defs/config/agents", {}, "ws/config/agents"},
      {"linked-out/sub", kOutsideFolder, nullptr},
      {"shared/x.yaml/sub", os(std::errc::not_a_directory), nullptr},
      {"defs/dangling.yaml/sub", os(std::errc::no_such_file_or_directory), nullptr},
      {"../up", os(std::errc::invalid_argument), nullptr},
  };
  for (const Case& c : cases) {
    std::error_code error;
    std::optional<OpenFolder> folder = make_folder_inside(ws_, c.relative, error);
    EXPECT_EQ(folder.has_value(), !c.error) << c.relative;
    EXPECT_EQ(error, c.error) << c.relative << ": " << error.message();
    if (c.made) EXPECT_TRUE(stdfs::is_directory(tmp_ / c.made)) << c.made;
  }
  // A refusal must leave no trace: "linked-out/sub" would have shown up here as "sub", and "../up"
  // beside the workspace.
  EXPECT_EQ(entries_of(tmp_ / "out"), "x.yaml");
  EXPECT_FALSE(stdfs::exists(tmp_ / "up"));
  // What was made keeps the reach: a link out of the workspace below it is still refused.
  std::error_code error;
  std::optional<OpenFolder> made = make_folder_inside(ws_, "new", error);
  ASSERT_TRUE(made);
  EXPECT_FALSE(make_folder_inside(*made, "../linked-out", error));
}

TEST_F(WriteInsideTest, ALinkWithinTheReachIsWrittenThroughAndOneOutOfItIsReplaced) {
  const stdfs::path shared = tmp_ / "ws/shared/x.yaml";
  ::chmod(shared.c_str(), 0640);
  struct stat before {};
  ASSERT_EQ(::stat(shared.c_str(), &before), 0);
  OpenFolder defs = open_in_ws("defs");

  // The result converts to true on an error, so ASSERT_FALSE means that the write succeeded.
  ASSERT_FALSE(replace_inside(defs, "inside.yaml", "new shared"));
  EXPECT_TRUE(stdfs::is_symlink(tmp_ / "ws/defs/inside.yaml"));
  EXPECT_EQ(test_support::read_text(shared), "new shared");
  struct stat after {};
  ASSERT_EQ(::stat(shared.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);  // a fresh file renamed over it
  // The mask drops the file type bits: a regular file's 0100640 becomes 0640. The inode is new, so
  // the mode had to be carried over from the old file.
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  // Nothing is left beside the file written.
  EXPECT_EQ(entries_of(tmp_ / "ws/shared"), "x.yaml,y.yaml");

  // A link leading out, a link to nothing and a name not yet there end alike: as a regular file in
  // ws/defs itself.
  for (const char* name : {"outside.yaml", "dangling.yaml", "new.yaml"}) {
    ASSERT_FALSE(replace_inside(defs, name, std::string("own ") + name)) << name;
    EXPECT_FALSE(stdfs::is_symlink(tmp_ / "ws/defs" / name)) << name;
    EXPECT_EQ(test_support::read_text(tmp_ / "ws/defs" / name), std::string("own ") + name);
  }
  EXPECT_EQ(test_support::read_text(tmp_ / "out/x.yaml"), "old outside");
  EXPECT_EQ(entries_of(tmp_ / "out"), "x.yaml");
  // No nowhere.yaml appears, so the dangling link was replaced and not followed, and no temporary
  // file stays behind.
  EXPECT_EQ(entries_of(tmp_ / "ws/defs"), "config,dangling.yaml,inside.yaml,new.yaml,outside.yaml");
}

TEST_F(WriteInsideTest, TheUsersOwnFolderWritesThroughItsLinksWhereverTheyLead) {
  std::error_code error;
  // This is the same ws/defs as in the test above, but opened on its own and not through ws_, so
  // outside.yaml is now followed to out/x.yaml.
  auto own = open_given_folder(tmp_ / "ws/defs", error);
  ASSERT_TRUE(own) << error.message();
  ASSERT_FALSE(replace_inside(*own, "outside.yaml", "dotfile"));
  EXPECT_TRUE(stdfs::is_symlink(tmp_ / "ws/defs/outside.yaml"));
  EXPECT_EQ(test_support::read_text(tmp_ / "out/x.yaml"), "dotfile");
  EXPECT_EQ(entries_of(tmp_ / "out"), "x.yaml");
}

TEST_F(WriteInsideTest, OnlyARegularFileIsRemovedAndALinkGoesWithoutItsTarget) {
  OpenFolder defs = open_in_ws("defs");
  struct Case {
    const char* name;
    bool removed;
  };
  const Case cases[] = {
      {"inside.yaml", true}, {"outside.yaml", true}, {"dangling.yaml", false},
      {"config", false},     {"absent.yaml", false}, {"../shared/x.yaml", false},
  };
  for (const Case& c : cases) {
    std::error_code error;
    EXPECT_EQ(remove_file_inside(defs, c.name, error), c.removed) << c.name;
    // Declining to remove is not an error: a missing name, a link to a folder and a path with ".."
    // each give false with `error` clear.
    EXPECT_FALSE(error) << c.name << ": " << error.message();
  }
  EXPECT_EQ(entries_of(tmp_ / "ws/defs"), "config,dangling.yaml");
  EXPECT_EQ(test_support::read_text(tmp_ / "ws/shared/x.yaml"), "old shared");
  EXPECT_EQ(test_support::read_text(tmp_ / "out/x.yaml"), "old outside");
}

}  // namespace
}  // namespace infra::fs

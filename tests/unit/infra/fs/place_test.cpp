#include "infra/fs/place.h"

#include <gtest/gtest.h>

#include <string>

#include "infra/fs/file_io.h"
#include "infra/fs/inside.h"
#include "support/temp_dir.h"

namespace infra::fs {
namespace {

namespace stdfs = std::filesystem;
using test_support::TempDir;

// The names a folder lists, to tell which folder was opened.
std::string names_of(const OpenFolder& folder) {
  std::error_code error;
  auto listing = folder.list(error, {.sorted = true});
  std::string names;
  for (const auto& entry : listing ? listing->entries : std::vector<FolderEntry>{}) {
    names += (names.empty() ? "" : ",") + entry.name;
  }
  return names;
}

// A workspace "ws" whose settings folder holds real folders and links, one that stays inside the
// workspace and ones that lead out of it; "clone" has its settings folder itself linked out.
class PlaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_.write("ws/.orvikflow/agents/a", "");
    tmp_.write("ws/.orvikflow/file", "");
    tmp_.write("ws/shared/skills/s", "");
    tmp_.write("out/tools/secret", "");
    stdfs::create_directory_symlink("../shared/skills", tmp_ / "ws/.orvikflow/skills");
    stdfs::create_directory_symlink(tmp_ / "out/tools", tmp_ / "ws/.orvikflow/tools");
    stdfs::create_directory_symlink("../../out", tmp_ / "ws/.orvikflow/plugins");
    stdfs::create_directory_symlink("..", tmp_ / "ws/.orvikflow/up");
    stdfs::create_directory_symlink("ws", tmp_ / "ws-link");
    tmp_.mkdir("clone");
    stdfs::create_directory_symlink(tmp_ / "out", tmp_ / "clone/.orvikflow");
  }

  TempDir tmp_;
};

TEST_F(PlaceTest, BelowARootOpensOnlyWhatLiesInsideIt) {
  struct Case {
    const char* root;
    const char* relative;
    std::string names;  // empty: fails with `error`
    std::error_code error;
  };
  const auto os = [](std::errc e) { return std::make_error_code(e); };
  const Case cases[] = {
      {"ws", ".orvikflow/agents", "a", {}},
      {"ws", ".orvikflow/skills", "s", {}},           // a link that stays inside the root
      {"ws-link", ".orvikflow/agents", "a", {}},      // the root itself is taken as given
      {"ws", ".orvikflow/tools", "", kOutsideFolder},
      {"ws", ".orvikflow/plugins/tools", "", kOutsideFolder},
      {"ws", ".orvikflow/up", "", kOutsideFolder},    // the root is not inside itself
      {"clone", ".orvikflow/tools", "", kOutsideFolder},
      {"clone", ".orvikflow", "", kOutsideFolder},
      {"ws", ".orvikflow/none", "", os(std::errc::no_such_file_or_directory)},
      {"ws", ".orvikflow/file", "", os(std::errc::not_a_directory)},
      {"nowhere", ".orvikflow/agents", "", os(std::errc::no_such_file_or_directory)},
  };
  for (const auto& c : cases) {
    const Place place = Place::below(tmp_ / c.root, c.relative);
    EXPECT_EQ(place.path(), tmp_ / c.root / c.relative);
    std::error_code error;
    std::optional<OpenFolder> folder = place.open(error);
    EXPECT_EQ(folder.has_value(), c.error == std::error_code()) << c.root << "/" << c.relative;
    EXPECT_EQ(error, c.error) << c.root << "/" << c.relative << ": " << error.message();
    EXPECT_EQ(place.is_folder(), folder.has_value()) << c.relative;
    if (folder) EXPECT_EQ(names_of(*folder), c.names) << c.relative;
  }
  // A path the caller names is used as given, wherever its links lead.
  std::error_code error;
  auto given = Place(tmp_ / "ws/.orvikflow/tools").open(error);
  ASSERT_TRUE(given) << error.message();
  EXPECT_EQ(names_of(*given), "secret");
}

TEST_F(PlaceTest, WhatIsReadThroughAPlaceReachesAsFarAsItsRule) {
  // In each folder: a link to a file elsewhere inside the workspace, one to a file outside it.
  for (const char* folder : {"ws/.orvikflow/agents", "ws/named", "home/dotfiles-user"}) {
    tmp_.mkdir(folder);
    stdfs::create_symlink(tmp_ / "ws/shared/skills/s", tmp_ / folder / "inside");
    stdfs::create_symlink(tmp_ / "out/tools/secret", tmp_ / folder / "outside");
  }
  stdfs::create_directory_symlink(tmp_ / "ws/named", tmp_ / "named-link");
  struct Case {
    Place place;
    bool inside, outside;  // whether each link reads
  };
  const stdfs::path ws = tmp_ / "ws";
  const Case cases[] = {
      {Place::below(ws, ".orvikflow/agents"), true, false},
      // A folder a request names inside the workspace is bounded by it, however it is reached.
      {Place::named(ws / "named", ws), true, false},
      {Place::named(tmp_ / "named-link", ws), true, false},
      {Place::named(ws, ws), true, false},
      // Outside any workspace, and the user's own folders: used as given, links followed.
      {Place::named(tmp_ / "home/dotfiles-user", ws), true, true},
      {Place::named(ws / "named", std::nullopt), true, true},
      {Place(tmp_ / "home/dotfiles-user"), true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.place.path().native());
    std::error_code error;
    std::optional<OpenFolder> folder = c.place.open(error);
    ASSERT_TRUE(folder) << error.message();
    const std::string prefix = c.place.path() == ws ? "named/" : "";
    EXPECT_EQ(read_inside(*folder, prefix + "inside", error).has_value(), c.inside) << error.message();
    EXPECT_EQ(read_inside(*folder, prefix + "outside", error).has_value(), c.outside);
    if (!c.outside) EXPECT_EQ(error, kOutsideFolder);
  }
}

TEST_F(PlaceTest, AFolderNamedUnderTheRootIsHeldToItWhateverItsLinksLeadTo) {
  stdfs::create_directory_symlink(tmp_ / "out", tmp_ / "ws/team");
  // The user's own links into the workspace: to the repository's link out, and to a folder.
  stdfs::create_directory_symlink(tmp_ / "ws/team", tmp_ / "mine");
  stdfs::create_directory_symlink("ws/.orvikflow", tmp_ / "settings");
  const stdfs::path ws = tmp_ / "ws";
  struct Case {
    Place place;
    std::string names;  // empty: fails with kOutsideFolder
  };
  const Case cases[] = {
      {Place::named(ws / "team/tools", ws), ""},
      {Place::named(ws / "team", ws), ""},
      {Place::named(ws / ".orvikflow/tools", ws), ""},
      // Named by the root's real path while the root is given through a link.
      {Place::named(ws / "team/tools", tmp_ / "ws-link"), ""},
      {Place::named(tmp_ / "ws-link/team/tools", ws), ""},
      {Place::named(ws / ".orvikflow/skills", ws), "s"},
      {Place::named(ws / "team/../.orvikflow/agents", ws), "a"},
      {Place::named(tmp_ / "mine/tools", ws), ""},
      {Place::named(tmp_ / "mine", ws), ""},
      {Place::named(tmp_ / "settings/tools", ws), ""},
      {Place::named(tmp_ / "settings/skills", ws), "s"},
      {Place::named(tmp_ / "settings/agents", tmp_ / "ws-link"), "a"},
      // Named outside the workspace: the user's own, used as given.
      {Place::named(tmp_ / "out/tools", ws), "secret"},
      {Place::named(ws / "../out/tools", ws), "secret"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.place.path().native());
    std::error_code error;
    std::optional<OpenFolder> folder = c.place.open(error);
    EXPECT_EQ(folder.has_value(), !c.names.empty());
    if (folder) {
      EXPECT_EQ(names_of(*folder), c.names);
    } else {
      EXPECT_EQ(error, kOutsideFolder) << error.message();
    }
  }
}

TEST_F(PlaceTest, MakingAPlaceMakesNothingPastALinkOut) {
  stdfs::create_directory_symlink(tmp_ / "out", tmp_ / "ws/team");
  const stdfs::path ws = tmp_ / "ws";
  std::error_code error;
  EXPECT_FALSE(Place::named(ws / "team/agents", ws).make(error));
  EXPECT_EQ(error, kOutsideFolder);
  EXPECT_FALSE(Place::named(ws / ".orvikflow/tools/agents", ws).make(error));
  EXPECT_FALSE(Place::below(tmp_ / "clone", ".orvikflow/agents").make(error));
  EXPECT_FALSE(stdfs::exists(tmp_ / "out/agents"));
  EXPECT_FALSE(stdfs::exists(tmp_ / "out/tools/agents"));
  // Inside the workspace, through a link that stays inside, and in a folder of the user's own.
  for (const Place& place : {Place::named(ws / "made/deep", ws), Place::named(ws / ".orvikflow/skills/new", ws),
                             Place::named(tmp_ / "new-root/agents", tmp_ / "new-root"),
                             Place::named(tmp_ / "home/mine", ws)}) {
    auto made = place.make(error);
    EXPECT_TRUE(made) << place.path() << ": " << error.message();
    EXPECT_TRUE(stdfs::is_directory(place.path())) << place.path();
  }
  EXPECT_TRUE(stdfs::is_directory(tmp_ / "ws/shared/skills/new"));
}

TEST_F(PlaceTest, AFolderSwappedForALinkOutIsRefusedOnTheNextOpen) {
  const Place place = Place::below(tmp_ / "ws", ".orvikflow/agents");
  std::error_code error;
  std::optional<OpenFolder> before = place.open(error);
  ASSERT_TRUE(before);
  stdfs::rename(tmp_ / "ws/.orvikflow/agents", tmp_ / "ws/agents.away");
  stdfs::create_directory_symlink(tmp_ / "out/tools", tmp_ / "ws/.orvikflow/agents");
  EXPECT_FALSE(place.open(error));
  EXPECT_EQ(error, kOutsideFolder);
  // What was opened before stays the folder that was checked.
  EXPECT_EQ(names_of(*before), "a");
}

TEST_F(PlaceTest, ChildrenAndHoldersKeepTheRule) {
  const stdfs::path ws = tmp_ / "ws";
  const Place settings = Place::below(ws, ".orvikflow");
  EXPECT_EQ(settings / "tools", Place::below(ws, ".orvikflow/tools"));
  EXPECT_EQ((settings / "mcp-servers.yaml").holder(), settings);
  EXPECT_EQ(settings.holder(), Place::below(ws, ""));
  EXPECT_EQ(Place::named(ws / "a/b", ws).holder(), Place::named(ws / "a", ws));
  EXPECT_EQ(Place(ws / "a/b").holder(), Place(ws / "a"));
  EXPECT_EQ(Place(ws) / "a", Place(ws / "a"));
  EXPECT_NE(Place(ws / ".orvikflow"), settings);
  std::error_code error;
  EXPECT_FALSE((Place::below(tmp_ / "clone", ".orvikflow") / "tools").open(error));
  EXPECT_EQ(error, kOutsideFolder);
}

TEST_F(PlaceTest, AnEmptyRootIsTheWorkingFolder) {
  const stdfs::path before = stdfs::current_path();
  stdfs::current_path(tmp_ / "ws");
  std::error_code error;
  auto inside = Place::below("", ".orvikflow/agents").open(error);
  auto outside = Place::below("", ".orvikflow/tools").open(error);
  stdfs::current_path(before);
  ASSERT_TRUE(inside);
  EXPECT_EQ(names_of(*inside), "a");
  EXPECT_FALSE(outside);
}

}  // namespace
}  // namespace infra::fs

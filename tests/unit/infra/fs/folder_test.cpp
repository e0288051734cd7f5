/*
 * Builds small trees in temporary folders and checks two ways of reading them: a listing returned
 * whole by list_folder, and a FolderWalk that hands out entries one by one and moves down and up
 * with enter and leave. The listing tests share a fixture tree and reduce each result to a map or
 * a list of names before comparing. The walk tests build their own trees; where a whole walk is
 * wanted, a helper loops over next, enter and leave until leave returns false. A failure to open
 * shows in the error argument, while one met later in a walk shows in the current listing's own
 * error.
 */
#include "infra/fs/folder.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "support/temp_dir.h"

namespace infra::fs {
namespace {

namespace stdfs = std::filesystem;
using test_support::TempDir;

// One of each kind of entry: a file of 5 bytes, a folder, links to both, a broken link, a FIFO.
class FolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_.write("d/file", "12345");
    tmp_.mkdir("d/sub");
    stdfs::create_symlink(tmp_ / "d/file", tmp_ / "d/link-file");
    stdfs::create_directory_symlink(tmp_ / "d/sub", tmp_ / "d/link-sub");
    // Nothing is ever made at the target, so following this link fails while looking at the link
    // itself works.
    stdfs::create_symlink(tmp_ / "nowhere", tmp_ / "d/broken");
    ASSERT_EQ(::mkfifo((tmp_ / "d/fifo").c_str(), 0600), 0);
    // Stands beside d and not in it, so d keeps its six entries and this link serves only as a
    // root to list through.
    stdfs::create_directory_symlink(tmp_ / "d", tmp_ / "link-d");
  }

  // name -> (type, size, whether a stat failed)
  using Seen = std::map<std::string, std::tuple<EntryType, std::uint64_t, bool>>;
  // Keyed by name, because the listings compared here are not asked to be sorted and their order
  // must not matter.
  static Seen seen(const Listing& listing) {
    Seen out;
    for (const auto& e : listing.entries) out[e.name] = {e.type, e.size, bool(e.stat_error)};
    return out;
  }

  TempDir tmp_;
};

TEST_F(FolderTest, TypesAndSizesAsTheOptionsAsk) {
  // A link's own size is the length of the target it stores. Three of the targets hold the
  // temporary path, which is not known beforehand, so the length is read back from the link.
  const auto link_length = [&](std::string_view name) {
    return static_cast<std::uint64_t>(stdfs::read_symlink(tmp_ / "d" / name).native().size());
  };
  using T = EntryType;
  struct Case {
    const char* what;
    ListOptions options;
    Seen expected;
  };
  // Without sizes the 5-byte file still reports 0. The broken link tells the two type options
  // apart: its own type is link with no error, but followed it becomes unknown with a stat error.
  const Case cases[] = {
      {"own types", {.types = EntryTypes::own},
       {{"file", {T::file, 0, false}}, {"sub", {T::folder, 0, false}},
        {"link-file", {T::link, 0, false}}, {"link-sub", {T::link, 0, false}},
        {"broken", {T::link, 0, false}}, {"fifo", {T::other, 0, false}}}},
      {"links followed", {.types = EntryTypes::followed},
       {{"file", {T::file, 0, false}}, {"sub", {T::folder, 0, false}},
        {"link-file", {T::file, 0, false}}, {"link-sub", {T::folder, 0, false}},
        {"broken", {T::unknown, 0, true}}, {"fifo", {T::other, 0, false}}}},
      {"own sizes: a link counts its own length", {.types = EntryTypes::own, .sizes = true},
       {{"file", {T::file, 5, false}}, {"sub", {T::folder, 0, false}},
        {"link-file", {T::link, link_length("link-file"), false}},
        {"link-sub", {T::link, link_length("link-sub"), false}},
        {"broken", {T::link, link_length("broken"), false}}, {"fifo", {T::other, 0, false}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code error;
    auto listing = list_folder(tmp_ / "d", error, c.options);
    ASSERT_TRUE(listing) << error.message();
    // One entry's failed stat, as for the broken link, stays on that entry and must not mark the
    // whole listing as failed.
    EXPECT_FALSE(listing->error);
    EXPECT_EQ(seen(*listing), c.expected);
  }
}

TEST_F(FolderTest, SortedByNameBytes) {
  tmp_.write("s/b", "");
  tmp_.write("s/B", "");
  tmp_.write("s/a", "");
  // The first byte, 0xc3, must sort after "b" (0x62), which holds only if bytes compare as
  // unsigned; as a signed char it would be negative and come first.
  tmp_.write("s/\xc3\xa9", "");
  tmp_.write("s/.hidden", "");
  std::error_code error;
  auto listing = list_folder(tmp_ / "s", error, {.sorted = true});
  ASSERT_TRUE(listing);
  std::vector<std::string> names;
  for (const auto& e : listing->entries) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{".hidden", "B", "a", "b", "\xc3\xa9"}));
}

TEST_F(FolderTest, FolderThatCannotBeListed) {
  struct Case {
    const char* what;
    stdfs::path path;
    ListOptions options;
    std::errc expected;
  };
  // Opening a FIFO for reading normally waits for a writer, so a blocking open would hang the test
  // here. In the last case the explicit length 3 keeps the NUL in the path: cut there, it would
  // name d itself, and the listing would succeed.
  const Case cases[] = {
      {"missing", tmp_ / "none", {}, std::errc::no_such_file_or_directory},
      {"a file", tmp_ / "d/file", {}, std::errc::not_a_directory},
      {"a FIFO, without blocking", tmp_ / "d/fifo", {}, std::errc::not_a_directory},
      {"a link when links are not followed", tmp_ / "link-d", {.follow_link = false},
       std::errc::not_a_directory},
      {"a NUL cuts nothing short", stdfs::path((tmp_ / "d").native() + std::string("\0/x", 3)), {},
       std::errc::no_such_file_or_directory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code error;
    EXPECT_FALSE(list_folder(c.path, error, c.options));
    EXPECT_EQ(error, std::make_error_code(c.expected));
  }
  std::error_code error;
  auto through_link = list_folder(tmp_ / "link-d", error);
  ASSERT_TRUE(through_link);
  // The entries are file, sub, link-file, link-sub, broken and fifo.
  EXPECT_EQ(through_link->entries.size(), 6u);
}

// Every entry a whole walk meets, as "depth:relative path", entering every folder.
std::vector<std::string> walk_all(FolderWalk& walk, std::vector<std::string>* errors = nullptr) {
  std::vector<std::string> seen;
  // Paths of the folders the walk now stands in, outermost first. The empty string is the root,
  // and the stack must grow and shrink with each successful enter and leave.
  std::vector<std::string> at{""};
  for (;;) {
    const FolderEntry* entry = walk.next();
    if (entry == nullptr) {
      // Has to be read before leave, which makes the parent's listing the current one.
      if (errors != nullptr && walk.listing().error) errors->push_back(at.back());
      if (!walk.leave()) break;
      at.pop_back();
      continue;
    }
    const std::string path = at.back() + "/" + entry->name;
    // The depth is taken before entering, so it is that of the folder holding the entry: "a" in
    // the root gives "0:/a", and then "x" within it gives "1:/a/x".
    seen.push_back(std::to_string(walk.depth()) + ":" + path);
    std::error_code error;
    // A refused enter leaves the walk where it was, so the path is not pushed and the loop goes on
    // with the next entry.
    if (entry->type == EntryType::folder && walk.enter(entry->name, error)) at.push_back(path);
  }
  return seen;
}

TEST(FolderWalkTest, DepthFirstInListingOrderNeverThroughALink) {
  TempDir tmp;
  tmp.write("w/a/x", "");
  tmp.write("w/b", "");
  tmp.write("w/c/d/y", "");
  tmp.write("outside/secret", "");
  stdfs::create_directory_symlink(tmp / "outside", tmp / "w/c/link");
  stdfs::create_directory_symlink(tmp / "w", tmp / "w-link");
  for (const char* root : {"w", "w-link"}) {
    SCOPED_TRACE(root);
    FolderWalk walk({.sorted = true});
    std::error_code error;
    ASSERT_TRUE(walk.start(tmp / root, error)) << error.message();
    // The link in c is listed at depth 1 with nothing below it; had the walk gone through,
    // "secret" would follow it. The root may itself be a link and gives the same result.
    EXPECT_EQ(walk_all(walk), (std::vector<std::string>{"0:/a", "1:/a/x", "0:/b", "0:/c", "1:/c/d",
                                                        "2:/c/d/y", "1:/c/link"}));
  }
  FolderWalk walk({.follow_link = false});
  std::error_code error;
  EXPECT_FALSE(walk.start(tmp / "w-link", error));
  EXPECT_EQ(error, std::errc::not_a_directory);
}

TEST(FolderWalkTest, AFolderSwappedForALinkAfterItsListingIsNotEntered) {
  TempDir tmp;
  tmp.write("w/sub/inner", "");
  tmp.write("outside/secret", "");
  FolderWalk walk;
  std::error_code error;
  ASSERT_TRUE(walk.start(tmp / "w", error));
  const FolderEntry* entry = walk.next();
  ASSERT_NE(entry, nullptr);
  ASSERT_EQ(entry->type, EntryType::folder);
  // The entry already handed out still says folder, so enter has to check what stands under the
  // name when it opens it, not trust the listing.
  stdfs::rename(tmp / "w/sub", tmp / "w/gone");
  stdfs::create_directory_symlink(tmp / "outside", tmp / "w/sub");
  EXPECT_FALSE(walk.enter("sub", error));
  EXPECT_EQ(error, std::errc::not_a_directory);
  EXPECT_EQ(walk.depth(), 0u);
}

// Deeper than the descriptors the walk holds: the outer folders are opened again on the way
// back, and only while each is still the folder that was listed.
TEST(FolderWalkTest, DeeperThanTheHeldDescriptors) {
  TempDir tmp;
  // Taken from the constant, so the chain outgrows the held descriptors whatever their number.
  const std::size_t depth = FolderWalk::kHeldFolders + 8;
  stdfs::path chain = tmp / "w";
  for (std::size_t i = 0; i < depth; ++i) chain /= "c";
  stdfs::create_directories(chain);
  // Sorts after "c" in the same folder, so it is met only once the walk is back from the whole
  // chain. Seeing it last proves that an outer listing went on where it had stopped.
  tmp.write("w/c/zz", "");
  stdfs::create_directories(tmp / "elsewhere");

  FolderWalk whole({.sorted = true});
  std::error_code error;
  ASSERT_TRUE(whole.start(tmp / "w", error));
  std::vector<std::string> errors;
  const std::vector<std::string> seen = walk_all(whole, &errors);
  EXPECT_EQ(seen.size(), depth + 1);
  EXPECT_EQ(seen.back(), "1:/c/zz");
  EXPECT_TRUE(errors.empty());

  // At the bottom, the third folder of the chain is moved elsewhere: on the way back its parent
  // is not what its ".." leads to, so the walk gives up the folders it can no longer prove.
  FolderWalk moved({.sorted = true});
  ASSERT_TRUE(moved.start(tmp / "w", error));
  std::size_t entered = 0;
  // Goes down only: "c" comes first in each folder, and next returns null for the first time in
  // the empty bottom folder. "zz" is therefore still unread when the loop ends.
  while (const FolderEntry* entry = moved.next()) {
    if (entry->type != EntryType::folder) continue;
    ASSERT_TRUE(moved.enter(entry->name, error));
    ++entered;
  }
  ASSERT_EQ(entered, depth);
  stdfs::rename(tmp / "w/c/c/c", tmp / "elsewhere/c");
  std::vector<std::string> dropped;
  std::vector<std::string> rest;
  for (;;) {
    const FolderEntry* entry = moved.next();
    if (entry != nullptr) {
      rest.push_back(entry->name);
      continue;
    }
    // leave still steps up one folder at a time after the proof fails, so each lost folder gets
    // its turn to report its error.
    if (moved.listing().error) dropped.push_back(std::to_string(moved.depth()));
    if (!moved.leave()) break;
  }
  EXPECT_TRUE(rest.empty()) << "zz, in a folder the walk could not prove, is not listed";
  // With w at depth 0, the moved folder is at depth 3 and its parent w/c/c at depth 2. Depth 3 and
  // below are still linked to each other and end without error; from 2 outwards none can be
  // proved.
  EXPECT_EQ(dropped, (std::vector<std::string>{"2", "1", "0"}));
}

}  // namespace
}  // namespace infra::fs

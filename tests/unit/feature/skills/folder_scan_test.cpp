/*
 * Checks the file access that skill scanning rests on, using real links, FIFOs and missing names.
 * list_folder returns the entries together with an opened folder, and the other calls take names
 * relative to that folder. How the folder was named decides its reach: a plain path follows links
 * anywhere, while Place::below keeps them inside a root. The calls ending in if_present separate
 * "not there", which is a normal result, from a failure.
 */
#include "feature/skills/folder_scan.h"

#include <sys/stat.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "feature/skills/catalog_fixture.h"

namespace feature::skills {
namespace {

using testing::CatalogTest;

TEST(FolderScanNamesTest, MdExtensionIsExact) {
  EXPECT_TRUE(has_md_extension("x.md"));
  EXPECT_TRUE(has_md_extension("a.b.md"));
  // A name that is nothing but the extension has no stem and so could give no id.
  EXPECT_FALSE(has_md_extension(".md"));
  EXPECT_FALSE(has_md_extension("x.MD"));
  EXPECT_FALSE(has_md_extension("x.md.txt"));
  EXPECT_FALSE(has_md_extension("md"));
}

class FolderScanTest : public CatalogTest {};

TEST_F(FolderScanTest, ListingGivesKindsWithLinksFollowed) {
  write("d/file.md", "x");
  mkdir("d/sub");
  std::filesystem::create_symlink(root_ / "d/file.md", root_ / "d/link-file");
  std::filesystem::create_directory_symlink(root_ / "d/sub", root_ / "d/link-sub");
  // A link to nothing is still listed, as Other, and does not fail the listing.
  std::filesystem::create_symlink(root_ / "nowhere", root_ / "d/broken");
  ASSERT_EQ(mkfifo((root_ / "d/fifo").c_str(), 0600), 0);
  auto listing = list_folder(root_ / "d");
  ASSERT_TRUE(listing.ok());
  std::vector<std::pair<std::string, EntryKind>> got;
  for (const auto& e : listing->entries) got.emplace_back(e.name, e.kind);
  // Entries arrive in no fixed order; sorting the pairs puts them in order of name.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::pair<std::string, EntryKind>>{{"broken", EntryKind::Other},
                                                                 {"fifo", EntryKind::Other},
                                                                 {"file.md", EntryKind::File},
                                                                 {"link-file", EntryKind::File},
                                                                 {"link-sub", EntryKind::Folder},
                                                                 {"sub", EntryKind::Folder}}));

  auto missing = list_folder(root_ / "none");
  ASSERT_FALSE(missing.ok());
  // The message is the system's own text for the error, with no path in it; callers add the path.
  EXPECT_EQ(missing.error(), infra::AppError::internal("No such file or directory"));
  // A file where a folder was asked for counts as absent, not as a failure.
  auto file_absent = list_sub_folder_if_present(listing->folder, "file.md");
  ASSERT_TRUE(file_absent.ok());
  EXPECT_FALSE(file_absent->has_value());
  auto linked = list_sub_folder_if_present(listing->folder, "link-sub");
  ASSERT_TRUE(linked.ok());
  EXPECT_TRUE(linked->has_value());
}

// A workspace's folder (here one bounded by "d" as its root) refuses a link out of the root; the
// user's own folder, used as given, follows it.
TEST_F(FolderScanTest, SubFolderLeadingOutIsAFailure) {
  mkdir("outside");
  mkdir("d");
  std::filesystem::create_directory_symlink(root_ / "outside", root_ / "d/out");
  auto listing = list_folder(infra::fs::Place::below(root_ / "d", ""));
  ASSERT_TRUE(listing.ok());
  // The link is there but may not be followed, so this is an error and not an empty result, which
  // would hide the reason.
  auto out = list_sub_folder_if_present(listing->folder, "out");
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), infra::AppError::internal("leads outside the folder being read"));

  auto given = list_folder(root_ / "d");
  ASSERT_TRUE(given.ok());
  auto followed = list_sub_folder_if_present(given->folder, "out");
  ASSERT_TRUE(followed.ok());
  EXPECT_TRUE(followed->has_value());
}

TEST_F(FolderScanTest, ReadIfPresent) {
  write("f.md", "text");
  mkdir("folder.md");
  ASSERT_EQ(mkfifo((root_ / "fifo.md").c_str(), 0600), 0);
  // The target exists outside the root, so the failure below comes from the limit and not from a
  // dangling link.
  std::filesystem::create_symlink("/etc/passwd", root_ / "out.md");
  auto open = list_folder(infra::fs::Place::below(root_, ""));
  ASSERT_TRUE(open.ok());
  const infra::fs::OpenFolder& here = open->folder;
  auto file = read_text_file_if_present(here, "f.md");
  EXPECT_TRUE(file.present);
  ASSERT_TRUE(file.text.ok());
  EXPECT_EQ(*file.text, "text");
  // Missing, a folder or a FIFO is no file: none, and the FIFO never blocks the read.
  for (const char* name : {"none.md", "folder.md", "fifo.md", "f.md/inner"}) {
    SCOPED_TRACE(name);
    // In "f.md/inner" a file stands where a folder should be, which counts as missing too.
    EXPECT_FALSE(read_text_file_if_present(here, name).present);
  }
  // A link out of the root is there, and fails without a byte of what it leads to.
  auto out = read_text_file_if_present(here, "out.md");
  EXPECT_TRUE(out.present);
  ASSERT_FALSE(out.text.ok());
  EXPECT_EQ(out.text.error(), infra::AppError::internal("leads outside the folder being read"));
  // Without if_present in its name the call expects a file, so a folder is now an error.
  auto folder = read_text_file(here, "folder.md");
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error(), infra::AppError::internal("Is a directory"));
}

TEST_F(FolderScanTest, LargeFileReadWhole) {
  // The different ending exposes a read that stops early or drops its last part.
  std::string big(200000, 'x');
  big += "end";
  write("big.md", big);
  auto open = list_folder(root_);
  ASSERT_TRUE(open.ok());
  auto text = read_text_file(open->folder, "big.md");
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, big);
  // The file has 200003 bytes, three over the limit. It is refused outright, not cut to fit.
  auto bounded = read_text_file(open->folder, "big.md", 200000);
  ASSERT_FALSE(bounded.ok());
  EXPECT_EQ(bounded.error(), infra::AppError::internal("file is larger than 200000 bytes"));
}

}  // namespace
}  // namespace feature::skills

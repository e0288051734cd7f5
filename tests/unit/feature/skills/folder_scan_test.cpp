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
  std::filesystem::create_symlink(root_ / "nowhere", root_ / "d/broken");
  ASSERT_EQ(mkfifo((root_ / "d/fifo").c_str(), 0600), 0);
  auto listing = list_folder(root_ / "d");
  ASSERT_TRUE(listing.ok());
  std::vector<std::pair<std::string, EntryKind>> got;
  for (const auto& e : *listing) got.emplace_back(e.name, e.kind);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::pair<std::string, EntryKind>>{{"broken", EntryKind::Other},
                                                                 {"fifo", EntryKind::Other},
                                                                 {"file.md", EntryKind::File},
                                                                 {"link-file", EntryKind::File},
                                                                 {"link-sub", EntryKind::Folder},
                                                                 {"sub", EntryKind::Folder}}));

  auto missing = list_folder(root_ / "none");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), infra::AppError::internal("No such file or directory"));
  auto file_absent = list_folder_if_present(root_ / "d/file.md");
  ASSERT_TRUE(file_absent.ok());
  EXPECT_FALSE(file_absent->has_value());
}

TEST_F(FolderScanTest, ReadIfPresent) {
  write("f.md", "text");
  mkdir("folder.md");
  ASSERT_EQ(mkfifo((root_ / "fifo.md").c_str(), 0600), 0);
  auto file = read_text_file_if_present(root_ / "f.md");
  EXPECT_TRUE(file.present);
  ASSERT_TRUE(file.text.ok());
  EXPECT_EQ(*file.text, "text");
  // Missing, a folder or a FIFO is no file: none, and the FIFO never blocks the read.
  for (const char* name : {"none.md", "folder.md", "fifo.md", "f.md/inner"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(read_text_file_if_present(root_ / name).present);
  }
  auto folder = read_text_file(root_ / "folder.md");
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error(), infra::AppError::internal("Is a directory"));
}

TEST_F(FolderScanTest, LargeFileReadWhole) {
  std::string big(200000, 'x');
  big += "end";
  write("big.md", big);
  auto text = read_text_file(root_ / "big.md");
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, big);
}

}  // namespace
}  // namespace feature::skills

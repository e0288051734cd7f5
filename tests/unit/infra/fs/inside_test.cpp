/*
 * Reads files and opens folders by a path relative to an already open folder, checking that links
 * are followed while they stay inside it and refused once they lead out. The fixture builds a tree
 * with links of both sorts and opens its "in" folder last, for the tests to read from. read_inside
 * and open_folder_inside give an optional and set an error code, while read_text_inside takes the
 * folder's path and returns an error with a message.
 */
#include "infra/fs/inside.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.h"

namespace infra::fs {
namespace {

namespace stdfs = std::filesystem;
using test_support::TempDir;

// A folder being read, "in", beside what lies outside it, "out".
class InsideTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_.write("in/file", "inside");
    tmp_.write("in/sub/deep", "deeper");
    tmp_.write("out/secret", "TOKEN=ghp_secret");
    tmp_.mkdir("out/folder");
    link("file", "in/rel-link");
    link((tmp_ / "in/file").native(), "in/abs-link");
    link("sub/deep", "in/link-down");
    link("../out/secret", "in/rel-out");
    link((tmp_ / "out/secret").native(), "in/abs-out");
    // A device without an end: a read that followed this link with no bound would never finish.
    link("/dev/zero", "in/zero");
    link("sub", "in/sub-link");
    link("../out", "in/out-link");
    link("nowhere", "in/broken");
    ASSERT_EQ(::mkfifo((tmp_ / "in/fifo").c_str(), 0600), 0);
    std::error_code error;
    auto open = OpenFolder::open(tmp_ / "in", error);
    ASSERT_TRUE(open) << error.message();
    in_ = std::move(*open);
  }

  // The target is stored as written, so a relative one resolves from the folder holding the link:
  // "../out/secret" in "in" means out/secret. It need not exist, which is how "broken" is made.
  void link(const std::string& target, std::string_view at) {
    stdfs::create_symlink(target, tmp_ / at);
  }

  TempDir tmp_;
  // Declared after tmp_, so it is destroyed first, before the tree it stands in.
  OpenFolder in_;
};

TEST_F(InsideTest, ReadsWhatStandsInsideAndNothingElse) {
  struct Case {
    const char* relative;
    Links links;
    std::optional<std::string> text;  // none: fails with `error`
    std::error_code error;
  };
  const std::error_code outside = kOutsideFolder;
  const auto os = [](std::errc e) { return std::make_error_code(e); };
  // The expected errors also fix which check wins: "zero" is no regular file either, yet it fails
  // as outside, while the FIFO within the folder fails for its kind. "broken" would lead to
  // in/nowhere, which is inside, so it is merely missing. With Links::none, a link as the last
  // part gives too_many_symbolic_link_levels, but one earlier in the path gives the outside error,
  // even for "sub-link", which stays inside.
  const Case cases[] = {
      {"file", Links::inside, "inside", {}},
      {"sub/deep", Links::inside, "deeper", {}},
      {"rel-link", Links::inside, "inside", {}},
      {"abs-link", Links::inside, "inside", {}},
      {"link-down", Links::inside, "deeper", {}},
      {"sub-link/deep", Links::inside, "deeper", {}},
      {"rel-out", Links::inside, std::nullopt, outside},
      {"abs-out", Links::inside, std::nullopt, outside},
      {"zero", Links::inside, std::nullopt, outside},
      {"out-link/secret", Links::inside, std::nullopt, outside},
      {"broken", Links::inside, std::nullopt, os(std::errc::no_such_file_or_directory)},
      {"fifo", Links::inside, std::nullopt, kNotRegularFile},
      {"sub", Links::inside, std::nullopt, os(std::errc::is_a_directory)},
      {"missing", Links::inside, std::nullopt, os(std::errc::no_such_file_or_directory)},
      {"../out/secret", Links::inside, std::nullopt, outside},
      {"/etc/hostname", Links::inside, std::nullopt, os(std::errc::no_such_file_or_directory)},
      // A walk that follows no link refuses one anywhere on the way, even one that stays inside.
      {"sub/deep", Links::none, "deeper", {}},
      {"file", Links::none, "inside", {}},
      {"rel-link", Links::none, std::nullopt, os(std::errc::too_many_symbolic_link_levels)},
      {"sub-link/deep", Links::none, std::nullopt, outside},
      {"out-link/secret", Links::none, std::nullopt, outside},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.relative);
    std::error_code error;
    std::optional<std::string> text = read_inside(in_, c.relative, error, {.links = c.links});
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(error, c.error) << error.message();
  }
}

TEST_F(InsideTest, BoundIsToldBySizeAndStampIsTheOpenedFile) {
  std::error_code error;
  // "inside" is 6 bytes long, so a bound of 5 refuses it and the bound of 6 below lets it through:
  // the limit itself is still allowed.
  EXPECT_FALSE(read_inside(in_, "file", error, {.max_bytes = 5}));
  EXPECT_EQ(error, kFileTooLarge);
  EXPECT_EQ(read_error_text(error, 4 * 1024 * 1024), "file is larger than 4 MiB");
  FileStamp stamp;
  EXPECT_EQ(read_inside(in_, "rel-link", error, {.max_bytes = 6}, &stamp), "inside");
  // Read through a link, yet equal to the stamp of in/file, so it describes the file that was
  // opened and not the link.
  EXPECT_EQ(stamp, regular_file_stamp(tmp_ / "in/file"));
}

TEST_F(InsideTest, FoldersInsideOnly) {
  struct Case {
    const char* relative;
    bool opens;
    std::error_code error;
  };
  // "rel-link" stays inside but ends at a file, so it fails for its kind, as "file" does; only
  // "out-link" fails for where it leads.
  const Case cases[] = {
      {"sub", true, {}},
      {"sub-link", true, {}},
      {"out-link", false, kOutsideFolder},
      {"file", false, std::make_error_code(std::errc::not_a_directory)},
      {"rel-link", false, std::make_error_code(std::errc::not_a_directory)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.relative);
    std::error_code error;
    auto folder = open_folder_inside(in_, c.relative, error);
    EXPECT_EQ(folder.has_value(), c.opens);
    EXPECT_EQ(error, c.error) << error.message();
  }
  std::error_code error;
  auto sub = open_folder_inside(in_, "sub-link", error);
  ASSERT_TRUE(sub);
  // The folder opened through the link is the folder the link stands for.
  EXPECT_EQ(read_inside(*sub, "deep", error), "deeper");
  // The descriptor's path must name sub, not sub-link. canonical resolves links in the temporary
  // folder's own path too, so both sides are real paths.
  EXPECT_EQ(descriptor_path(sub->fd()), stdfs::canonical(tmp_ / "in/sub").native());
}

TEST_F(InsideTest, TextAndByPath) {
  // Neither byte can occur in valid UTF-8, so the file opens and reads but fails as text.
  tmp_.write("in/bad", "\xff\xfe");
  EXPECT_EQ(*read_text_inside(tmp_ / "in", "rel-link"), "inside");
  EXPECT_EQ(read_text_inside(tmp_ / "in", "bad").error(),
            AppError::internal("stream did not contain valid UTF-8"));
  EXPECT_EQ(read_text_inside(tmp_ / "in", "abs-out").error(),
            AppError::internal("leads outside the folder being read"));
  // The bound appears in the message as plain bytes here, where 4 * 1024 * 1024 was told as 4 MiB.
  EXPECT_EQ(read_text_inside(tmp_ / "in", "file", {.max_bytes = 2}).error(),
            AppError::internal("file is larger than 2 bytes"));
  // A bare name has an empty parent path, which names no folder to open; "." stands for the
  // working folder instead.
  EXPECT_EQ(holding_folder("x.yaml"), stdfs::path("."));
  EXPECT_EQ(holding_folder("/a/b/x.yaml"), stdfs::path("/a/b"));
}

}  // namespace
}  // namespace infra::fs

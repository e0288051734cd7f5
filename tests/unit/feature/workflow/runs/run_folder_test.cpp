/*
 * Checks how run folders are removed, opened and read when links, special files or a second
 * remover get in the way. The tests build real trees in a temporary directory, often with a link
 * to content that must survive, and then look at both the returned status and what is left on
 * disk. Expected failures are compared as specific error codes, so a refusal for another reason
 * does not pass.
 */
#include "feature/workflow/runs/run_folder.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <initializer_list>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace feature::workflow::runs {
namespace {

namespace fs = std::filesystem;
using test_support::read_text;
using test_support::TempDir;
using test_support::write_text;

TEST(RunFolderTest, RemoveTakesTheFolderButNeverFollowsLinks) {
  TempDir tmp;
  const fs::path outside = tmp.path() / "outside";
  write_text(outside / "keep.txt", "precious");

  const fs::path runs = tmp.path() / "runs";
  const fs::path run = run_dir(runs, "r1");
  write_text(run / "state.json", "{}");
  write_text(run / "outputs" / "step-00-agent-a.md", "out");
  // One link leads to a folder and the next to a file, at different depths. Removal has to unlink
  // both: descending through this one would delete keep.txt.
  fs::create_directory_symlink(outside, run / "outputs" / "linked");
  fs::create_symlink(outside / "keep.txt", run / "inputs-link");

  ASSERT_TRUE(remove_run_folder(run).ok());
  EXPECT_FALSE(fs::exists(fs::symlink_status(run)));
  EXPECT_EQ(read_text(outside / "keep.txt"), "precious");
}

// The run path itself is the link here. The link goes, while the folder it points at keeps its
// state.json.
TEST(RunFolderTest, RemoveOfALinkAtTheRunPathRemovesOnlyTheLink) {
  TempDir tmp;
  const fs::path target = tmp.path() / "elsewhere";
  write_text(target / "state.json", "{}");
  const fs::path run = tmp.path() / "runs" / "r1";
  fs::create_directories(run.parent_path());
  fs::create_directory_symlink(target, run);

  ASSERT_TRUE(remove_run_folder(run).ok());
  EXPECT_FALSE(fs::exists(fs::symlink_status(run)));
  EXPECT_EQ(read_text(target / "state.json"), "{}");
}

// A plain file at the run path is reported as a Storage error with the system's ENOTDIR text, and
// its content stays.
TEST(RunFolderTest, RemoveRefusesAPlainFileAndKeepsIt) {
  TempDir tmp;
  const fs::path run = tmp.path() / "r1";
  write_text(run, "not a folder");

  auto status = remove_run_folder(run);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().kind(), infra::ErrorKind::Storage);
  EXPECT_EQ(status.error().message(),
            "failed to delete run folder " + run.string() + ": " + os_error_text(ENOTDIR));
  EXPECT_EQ(read_text(run), "not a folder");
}

// Removal is idempotent: a path that is already gone counts as success. A dangling link is still
// an entry and has to be removed.
TEST(RunFolderTest, RemoveOfNothingSucceeds) {
  TempDir tmp;
  EXPECT_TRUE(remove_run_folder(tmp.path() / "missing").ok());
  fs::create_symlink(tmp.path() / "nowhere", tmp.path() / "broken");
  EXPECT_TRUE(remove_run_folder(tmp.path() / "broken").ok());
  // Asks for the link's own status, since a plain exists() would follow the link to its absent
  // target and be false even with the link still in place.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tmp.path() / "broken")));
}

TEST(RunFolderTest, TwoRemoversOfOneFolderBothSucceedAndLeaveNothing) {
  // Each finds entries gone that it listed: neither may fail for it.
  TempDir tmp;
  const fs::path run = tmp.path() / "r1";
  // How the two threads interleave differs from run to run, so the tree is rebuilt and removed
  // twenty times. The 300 files lengthen the listing in which one thread can find entries the
  // other has already taken.
  for (int round = 0; round < 20; ++round) {
    write_text(run / "state.json", "{}");
    for (int i = 0; i < 300; ++i) write_text(run / "outputs" / ("step-" + std::to_string(i) + ".md"), "x");
    // Deeper than the walk keeps open, so that folders are opened again on the way back.
    fs::path deep = run / "outputs";
    for (int depth = 0; depth < 40; ++depth) deep /= "d";
    write_text(deep / "last.md", "x");
    infra::Status first;
    infra::Status second;
    {
      // Both threads join at the end of this block, so the two statuses are read only after both
      // removals have finished.
      std::jthread one([&] { first = remove_run_folder(run); });
      std::jthread two([&] { second = remove_run_folder(run); });
    }
    ASSERT_TRUE(first.ok()) << round << ": " << first.error().display();
    ASSERT_TRUE(second.ok()) << round << ": " << second.error().display();
    ASSERT_FALSE(fs::exists(fs::symlink_status(run))) << round;
  }
}

TEST(RunFolderTest, ReadRegularFileRefusesWhatIsNotAPlainFile) {
  TempDir tmp;
  write_text(tmp.path() / "real", "content");
  fs::create_symlink(tmp.path() / "real", tmp.path() / "link");
  fs::create_symlink("/dev/zero", tmp.path() / "zero");
  // Nothing ever opens the other end, so an ordinary blocking open for reading would hang here.
  // The expected answer is ENODEV.
  ASSERT_EQ(::mkfifo((tmp.path() / "fifo").c_str(), 0600), 0);
  // One byte over the limit of 10 passed below, while the 7 bytes of "content" fit.
  write_text(tmp.path() / "big", std::string(11, 'x'));

  fs::create_directories(tmp.path() / "sub");
  write_text(tmp.path() / "sub" / "real", "content");
  fs::create_symlink(tmp.path() / "sub", tmp.path() / "sublink");
  std::error_code error;
  std::optional<infra::fs::OpenFolder> folder = infra::fs::OpenFolder::open(tmp.path(), error);
  ASSERT_TRUE(folder);

  struct Case {
    const char* name;
    int error;  // 0: read
  };
  // A link is refused wherever it stands in the name: "link" as the last part, "sublink/real" in
  // the middle. The same file reached as "sub/real" is read. "zero" fails as a link, before the
  // endless device behind it matters.
  for (const Case& c : std::initializer_list<Case>{{"real", 0},
                                                   {"link", ELOOP},
                                                   {"zero", ELOOP},
                                                   {"fifo", ENODEV},
                                                   {"big", EFBIG},
                                                   {"none", ENOENT},
                                                   {"sub", EISDIR},
                                                   {"sub/real", 0},
                                                   {"sublink/real", ELOOP}}) {
    std::error_code read_error;
    std::optional<std::string> text = read_regular_file(*folder, c.name, read_error, /*limit=*/10);
    EXPECT_EQ(read_error.value(), c.error) << c.name;
    EXPECT_EQ(text.has_value(), c.error == 0) << c.name;
  }
  EXPECT_EQ(read_regular_file(*folder, "real", error).value_or(""), "content");
}

TEST(RunFolderTest, ARunFolderIsNeverOpenedThroughALink) {
  TempDir tmp;
  fs::create_directories(tmp.path() / "runs" / "real");
  fs::create_directories(tmp.path() / "elsewhere");
  fs::create_symlink(tmp.path() / "elsewhere", tmp.path() / "runs" / "linked");
  fs::create_symlink(tmp.path() / "runs", tmp.path() / "runs-link");
  std::error_code error;
  EXPECT_TRUE(open_run_folder(tmp.path() / "runs", "real", error));
  EXPECT_FALSE(open_run_folder(tmp.path() / "runs", "linked", error));
  // The target is a real directory, so this error is about the link itself. It is checked at once
  // because the next call reuses `error`.
  EXPECT_EQ(error, std::errc::not_a_directory);
  EXPECT_FALSE(open_run_folder(tmp.path() / "runs", "missing", error));
  // The runs folder is the request's, used as given.
  EXPECT_TRUE(open_run_folder(tmp.path() / "runs-link", "real", error));
}

}  // namespace
}  // namespace feature::workflow::runs

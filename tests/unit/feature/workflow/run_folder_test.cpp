/*
 * Checks the file operations that a run's folder rests on: removing it, appending to a log,
 * replacing a file and reading one. They share two concerns: links are removed or refused but not
 * followed, and a failure leaves existing content as it was. Two of them also report through a
 * flag at which stage they failed, so a caller can tell an open from a write or a rename.
 */
#include "feature/workflow/run_folder.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <initializer_list>
#include <thread>
#include <vector>

#include "feature/workflow/temp_dir.h"

namespace feature::workflow {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// Links inside the folder lead to a directory and to a file outside it. Removal has to unlink both
// and leave what they point to, which the surviving keep.txt shows.
TEST(RunFolderTest, RemoveTakesTheFolderButNeverFollowsLinks) {
  TempDir tmp;
  const fs::path outside = tmp.path() / "outside";
  write_text(outside / "keep.txt", "precious");

  const fs::path runs = tmp.path() / "runs";
  const fs::path run = run_dir(runs, "r1");
  write_text(run / "state.json", "{}");
  write_text(run / "outputs" / "step-00-agent-a.md", "out");
  fs::create_directory_symlink(outside, run / "outputs" / "linked");
  fs::create_symlink(outside / "keep.txt", run / "inputs-link");

  ASSERT_TRUE(remove_run_folder(run).ok());
  // symlink_status looks at the path itself. A plain exists would follow a link and also report
  // false for one that is merely broken.
  EXPECT_FALSE(fs::exists(fs::symlink_status(run)));
  EXPECT_EQ(read_text(outside / "keep.txt"), "precious");
}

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

TEST(RunFolderTest, RemoveRefusesAPlainFileAndKeepsIt) {
  TempDir tmp;
  const fs::path run = tmp.path() / "r1";
  write_text(run, "not a folder");

  auto status = remove_run_folder(run);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().kind(), infra::ErrorKind::Storage);
  // A plain file at the run path is refused with ENOTDIR, so a wrong path cannot cost the user a
  // file.
  EXPECT_EQ(status.error().message(),
            "failed to delete run folder " + run.string() + ": " + os_error_text(ENOTDIR));
  EXPECT_EQ(read_text(run), "not a folder");
}

TEST(RunFolderTest, RemoveOfNothingSucceeds) {
  TempDir tmp;
  EXPECT_TRUE(remove_run_folder(tmp.path() / "missing").ok());
  // A link to nowhere still occupies the path, so it must be unlinked and not taken for a missing
  // folder.
  fs::create_symlink(tmp.path() / "nowhere", tmp.path() / "broken");
  EXPECT_TRUE(remove_run_folder(tmp.path() / "broken").ok());
  EXPECT_FALSE(fs::exists(fs::symlink_status(tmp.path() / "broken")));
}

TEST(RunFolderTest, ConcurrentAppendsLandAsWholeLines) {
  TempDir tmp;
  const fs::path log = tmp.path() / "actions.jsonl";
  const std::string line(3000, 'x');
  std::vector<std::thread> writers;
  for (int t = 0; t < 8; ++t) {
    writers.emplace_back([&, t] {
      // Each line is 1 digit, 3000 filler bytes and a newline, and the digit names its writer.
      // Lines from several threads may come in any order, but none may be cut by another.
      const std::string mine = std::to_string(t) + line + "\n";
      for (int i = 0; i < 200; ++i) {
        bool open_failed = false;
        ASSERT_FALSE(append_to_file(log, mine, open_failed));
      }
    });
  }
  for (auto& w : writers) w.join();

  const std::string text = read_text(log);
  std::size_t lines = 0;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    // 3001 bytes before the newline: the filler and the writer's digit. Two mixed lines would
    // break this length or the filler check below.
    ASSERT_EQ(end - start, line.size() + 1);
    ASSERT_EQ(text.compare(start + 1, line.size(), line), 0);
    start = end + 1;
    ++lines;
  }
  EXPECT_EQ(lines, 8u * 200u);
}

TEST(RunFolderTest, AppendNeverCreatesTheFolder) {
  TempDir tmp;
  bool open_failed = false;
  auto error = append_to_file(tmp.path() / "gone" / "actions.jsonl", "x\n", open_failed);
  EXPECT_TRUE(error);
  // The flag sets a failed open apart from a failed write.
  EXPECT_TRUE(open_failed);
  EXPECT_FALSE(fs::exists(tmp.path() / "gone"));
}

TEST(RunFolderTest, ReplaceFileKeepsTheOldContentWhenAStepFails) {
  TempDir tmp;
  const fs::path target = tmp.path() / "state.json";
  write_text(target, "old");

  // The temporary file cannot be opened: the target stays.
  fs::create_directory(tmp.path() / "blocked.tmp");
  // Starts as true so that the false expected below must have been written by the call.
  bool at_rename = true;
  EXPECT_TRUE(replace_file(tmp.path() / "blocked.tmp", target, "new", at_rename));
  EXPECT_FALSE(at_rename);
  EXPECT_EQ(read_text(target), "old");

  // The rename fails (a non-empty folder in the way): the temporary file holds the new text.
  const fs::path dir_target = tmp.path() / "dir";
  write_text(dir_target / "inside", "x");
  EXPECT_TRUE(replace_file(tmp.path() / "t.tmp", dir_target, "new", at_rename));
  EXPECT_TRUE(at_rename);
  EXPECT_EQ(read_text(tmp.path() / "t.tmp"), "new");

  // On success the temporary file has become the target by the rename, so nothing is left beside
  // it.
  EXPECT_FALSE(replace_file(tmp.path() / "state.json.tmp", target, "new", at_rename));
  EXPECT_EQ(read_text(target), "new");
  EXPECT_FALSE(fs::exists(tmp.path() / "state.json.tmp"));
}

TEST(RunFolderTest, ReadRegularFileRefusesWhatIsNotAPlainFile) {
  TempDir tmp;
  write_text(tmp.path() / "real", "content");
  fs::create_symlink(tmp.path() / "real", tmp.path() / "link");
  fs::create_symlink("/dev/zero", tmp.path() / "zero");
  ASSERT_EQ(::mkfifo((tmp.path() / "fifo").c_str(), 0600), 0);
  write_text(tmp.path() / "big", std::string(11, 'x'));

  struct Case {
    const char* name;
    int error;  // 0: read
  };
  // A link gives ELOOP whatever it leads to, so "zero" is never read from the endless device. The
  // FIFO has no writer, and an ordinary blocking open would hang on it. "big" has 11 bytes against
  // a limit of 10.
  for (const Case& c : std::initializer_list<Case>{
           {"real", 0}, {"link", ELOOP}, {"zero", ELOOP}, {"fifo", ENODEV}, {"big", EFBIG}, {"none", ENOENT}}) {
    std::error_code error;
    std::optional<std::string> text = read_regular_file(tmp.path() / c.name, error, /*limit=*/10);
    EXPECT_EQ(error.value(), c.error) << c.name;
    EXPECT_EQ(text.has_value(), c.error == 0) << c.name;
  }
  std::error_code error;
  EXPECT_EQ(read_regular_file(tmp.path() / "real", error).value_or(""), "content");
  EXPECT_FALSE(read_regular_file(tmp.path(), error).has_value());
}

}  // namespace
}  // namespace feature::workflow

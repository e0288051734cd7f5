#include "infra/fs/file_io.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "support/sizes.h"
#include "support/temp_dir.h"

// Failures that a disk or file system gives and a test cannot provoke through the file system:
// while a test arms them on its own thread, a folder's fsync and any fchmod fail with the
// armed error; every other call goes to the C library.
namespace {
thread_local int failing_folder_fsync = 0;
thread_local int failing_fchmod = 0;

template <class Fn>
Fn next_symbol(const char* name) {
  return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}
}  // namespace

extern "C" int fsync(int fd) {
  static const auto real = next_symbol<int (*)(int)>("fsync");
  struct stat st {};
  if (failing_folder_fsync != 0 && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    errno = failing_folder_fsync;
    return -1;
  }
  return real(fd);
}

extern "C" int fchmod(int fd, mode_t mode) {
  static const auto real = next_symbol<int (*)(int, mode_t)>("fchmod");
  if (failing_fchmod != 0) {
    errno = failing_fchmod;
    return -1;
  }
  return real(fd, mode);
}

namespace infra::fs {
namespace {

namespace stdfs = std::filesystem;
using test_support::TempDir;

constexpr uid_t kNobody = 65534;

std::string read_text(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<std::string> names_in(const stdfs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : stdfs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(FileIoTest, ReplaceLeavesTheOldContentWhenAStepFails) {
  TempDir tmp;
  const stdfs::path target = tmp.write("state.json", "old");

  // The temporary file cannot be opened: the target stays.
  stdfs::create_directory(tmp.path() / "blocked.tmp");
  ReplaceOutcome blocked = replace_file(target, "new", {.temp = tmp.path() / "blocked.tmp"});
  EXPECT_TRUE(blocked);
  EXPECT_FALSE(blocked.at_rename);
  EXPECT_EQ(read_text(target), "old");

  // The rename fails (a non-empty folder in the way): the named temporary file holds the new
  // text; a generated one is gone.
  const stdfs::path dir_target = tmp.path() / "dir";
  tmp.write("dir/inside", "x");
  ReplaceOutcome renamed = replace_file(dir_target, "new", {.temp = tmp.path() / "t.tmp"});
  EXPECT_TRUE(renamed);
  EXPECT_TRUE(renamed.at_rename);
  EXPECT_EQ(read_text(tmp.path() / "t.tmp"), "new");
  stdfs::remove(tmp.path() / "t.tmp");
  EXPECT_TRUE(replace_file(dir_target, "new").at_rename);
  EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"blocked.tmp", "dir", "state.json"}));

  // A write that fails half way (the disk is full) leaves the old file and no temporary one.
  if (stdfs::exists("/dev/full")) {
    stdfs::create_symlink("/dev/full", tmp.path() / "full.tmp");
    ReplaceOutcome full = replace_file(target, "new", {.temp = tmp.path() / "full.tmp"});
    EXPECT_EQ(full.error, std::errc::no_space_on_device);
    EXPECT_EQ(read_text(target), "old");
    stdfs::remove(tmp.path() / "full.tmp");
  }

  EXPECT_FALSE(replace_file(target, "new", {.temp = tmp.path() / "state.json.tmp"}));
  EXPECT_EQ(read_text(target), "new");
  EXPECT_FALSE(stdfs::exists(tmp.path() / "state.json.tmp"));
}

TEST(FileIoTest, ReplaceWithoutATempNameKeepsTheModeAndLeavesNoTemporaryFile) {
  TempDir tmp;
  const stdfs::path target = tmp.write("agent.yaml", "old");
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  ASSERT_FALSE(replace_file(target, "new"));
  EXPECT_EQ(read_text(target), "new");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"agent.yaml"});

  const stdfs::path fresh = tmp.path() / "port";
  ASSERT_FALSE(replace_file(fresh, "4711", {.temp = tmp.path() / "port.tmp", .durable = false}));
  EXPECT_EQ(read_text(fresh), "4711");
}

TEST(FileIoTest, ReplaceWithAFixedModeRenamesOverALinkAndLeavesItsTarget) {
  TempDir tmp;
  const stdfs::path victim = tmp.write("victim", "keep me");
  ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
  const stdfs::path launcher = tmp.path() / "launcher";
  stdfs::create_symlink(victim, launcher);
  ASSERT_FALSE(replace_file(launcher, "#!/bin/sh\n", {.mode = 0755, .keep_mode = false}));
  EXPECT_EQ(read_text(victim), "keep me");
  struct stat st {};
  ASSERT_EQ(::lstat(launcher.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_EQ(::stat(victim.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// Runs `work` on a thread of its own whose file-system user is `nobody` when the tests run as
// root, so file modes bind it as they bind an unprivileged user (the user goes with the thread).
template <class F>
void as_unprivileged(F work) {
  std::thread([&] {
    if (::geteuid() == 0) ::setfsuid(kNobody);
    work();
  }).join();
}

// A folder that takes new files but cannot be opened, and so cannot be flushed: a durable
// write fails, as the write itself would, once its file is in place.
TEST(FileIoTest, AFolderThatCannotBeFlushedFailsADurableWrite) {
  TempDir tmp;
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0711), 0);
  const stdfs::path folder = tmp.mkdir("write-only");
  if (::geteuid() == 0) ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0300), 0);
  std::error_code durable, quick, content;
  as_unprivileged([&] {
    durable = replace_file(folder / "state.json", "new").error;
    quick = replace_file(folder / "port", "1", {.durable = false}).error;
    content = replace_content(folder / "export.json", "new");
  });
  ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
  EXPECT_EQ(durable, std::errc::permission_denied);
  EXPECT_FALSE(quick) << quick.message();
  EXPECT_EQ(content, std::errc::permission_denied);
  EXPECT_EQ(read_text(folder / "state.json"), "new");
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"export.json", "port", "state.json"}));
}

// A folder flush or a mode change that fails fails the write that promised them, instead of
// passing for a success; a write that promised no flush does not flush the folder.
TEST(FileIoTest, AFailedFolderFlushOrModeChangeFailsTheWrite) {
  TempDir tmp;
  const stdfs::path existing = tmp.write("existing.json", "old");
  struct Case {
    const char* what;
    int* fault;
    int error;
    std::function<std::error_code(const stdfs::path&)> write;
    const char* content_after;  // of existing.json; nullptr: the write goes to fresh.json
    std::error_code want;
  };
  const std::error_code eio = std::make_error_code(std::errc::io_error);
  const std::error_code eperm = std::make_error_code(std::errc::operation_not_permitted);
  const auto durable = [](const stdfs::path& p) { return replace_file(p, "new").error; };
  const auto quick = [](const stdfs::path& p) { return replace_file(p, "new", {.durable = false}).error; };
  const auto fixed_mode = [](const stdfs::path& p) {
    return replace_file(p, "new", {.mode = 0644, .keep_mode = false}).error;
  };
  const auto content = [](const stdfs::path& p) { return replace_content(p, "new"); };
  const Case cases[] = {
      // After the rename the file holds the new content all the same.
      {"durable replace, folder flush", &failing_folder_fsync, EIO, durable, "new", eio},
      {"durable replace of a new file, folder flush", &failing_folder_fsync, EIO, durable, nullptr, eio},
      {"quick replace, folder flush", &failing_folder_fsync, EIO, quick, "new", {}},
      {"content write, folder flush", &failing_folder_fsync, EIO, content, "new", eio},
      {"content write of a new file, folder flush", &failing_folder_fsync, EIO, content, nullptr, eio},
      // Before the rename the old content stays.
      {"replace keeping the mode, mode change", &failing_fchmod, EPERM, durable, "old", eperm},
      {"replace with a fixed mode, mode change", &failing_fchmod, EPERM, fixed_mode, "old", eperm},
      {"content write, mode change", &failing_fchmod, EPERM, content, "old", eperm},
  };
  for (const Case& c : cases) {
    test_support::write_text(existing, "old");
    const stdfs::path fresh = tmp.path() / "fresh.json";
    stdfs::remove(fresh);
    const stdfs::path target = c.content_after != nullptr ? existing : fresh;
    *c.fault = c.error;
    const std::error_code got = c.write(target);
    *c.fault = 0;
    EXPECT_EQ(got, c.want) << c.what << ": " << got.message();
    if (c.content_after != nullptr) EXPECT_EQ(read_text(existing), c.content_after) << c.what;
    std::vector<std::string> names = {"existing.json"};
    if (target == fresh) names.push_back("fresh.json");
    EXPECT_EQ(names_in(tmp.path()), names) << c.what;
  }
}

struct stat stat_of(const stdfs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

// The file stays the one it was: its other names see the new content, and its owner, group and
// mode stay, however it is written.
TEST(FileIoTest, ReplaceContentKeepsTheFile) {
  TempDir tmp;
  const stdfs::path linked = tmp.write("linked.json", "old content");
  ASSERT_EQ(::chmod(linked.c_str(), 0640), 0);
  stdfs::create_hard_link(linked, tmp.path() / "other-name");
  const ino_t inode = stat_of(linked).st_ino;
  ASSERT_FALSE(replace_content(linked, "new"));
  EXPECT_EQ(read_text(tmp.path() / "other-name"), "new");
  EXPECT_EQ(stat_of(linked).st_ino, inode);
  EXPECT_EQ(stat_of(linked).st_mode & 07777, 0640u);

  const stdfs::path owned = tmp.write("owned.json", "old");
  ASSERT_EQ(::chmod(owned.c_str(), 0604), 0);
  const bool root = ::geteuid() == 0;
  if (root) ASSERT_EQ(::chown(owned.c_str(), 12345, 23456), 0);
  ASSERT_FALSE(replace_content(owned, "new"));
  EXPECT_EQ(read_text(owned), "new");
  const struct stat st = stat_of(owned);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  if (root) EXPECT_EQ(std::make_pair(st.st_uid, st.st_gid), std::make_pair(uid_t{12345}, gid_t{23456}));

  const stdfs::path fresh = tmp.path() / "fresh.json";
  ASSERT_FALSE(replace_content(fresh, "made"));
  EXPECT_EQ(read_text(fresh), "made");
  EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"fresh.json", "linked.json", "other-name", "owned.json"}));
}

// A writer that cannot give a new file the owner of the one it replaces (an unprivileged user
// writing a file of someone else's that it may write) writes the file in place: owner, group
// and inode stay, and no temporary file is left.
TEST(FileIoTest, ReplaceContentOfAnotherUsersFileWritesItInPlace) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the file to another user";
  TempDir tmp;
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0711), 0);
  const stdfs::path folder = tmp.mkdir("shared");
  ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
  const stdfs::path target = tmp.write("shared/export.json", "old content");
  ASSERT_EQ(::chown(target.c_str(), 12345, 23456), 0);
  ASSERT_EQ(::chmod(target.c_str(), 0666), 0);
  const ino_t inode = stat_of(target).st_ino;
  std::error_code error;
  as_unprivileged([&] { error = replace_content(target, "new"); });
  EXPECT_FALSE(error) << error.message();
  EXPECT_EQ(read_text(target), "new");
  const struct stat st = stat_of(target);
  EXPECT_EQ(st.st_ino, inode);
  EXPECT_EQ(std::make_pair(st.st_uid, st.st_gid), std::make_pair(uid_t{12345}, gid_t{23456}));
  EXPECT_EQ(st.st_mode & 07777, 0666u);
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"export.json"});
}

// A temporary file that a writer left when it died goes with the next write, whichever way
// that write goes; one that a live writer holds stays.
TEST(FileIoTest, ReplaceContentRemovesALeftTemporaryFile) {
  TempDir tmp;
  for (const bool linked : {false, true}) {
    const std::string name = linked ? "linked.json" : "plain.json";
    const stdfs::path target = tmp.write(name, "old");
    if (linked) stdfs::create_hard_link(target, tmp.path() / ("link-" + name));
    const stdfs::path left = tmp.write("." + name + ".tmp", "{\"half");
    ASSERT_FALSE(replace_content(target, "new")) << name;
    EXPECT_FALSE(stdfs::exists(left)) << name;
    EXPECT_EQ(read_text(target), "new");
  }
  const stdfs::path target = tmp.path() / "linked.json";
  const stdfs::path held = tmp.write(".linked.json.tmp", "");
  std::error_code error;
  UniqueFd holder = open_file(held, O_RDONLY, error);
  ASSERT_EQ(::flock(holder.get(), LOCK_EX), 0);
  ASSERT_FALSE(replace_content(target, "newer"));
  EXPECT_TRUE(stdfs::exists(held));
  EXPECT_EQ(read_text(target), "newer");
}

// Writers of one file take turns: it ends holding one whole content, with nothing beside it.
TEST(FileIoTest, ContentWritersOfOneFileTakeTurns) {
  TempDir tmp;
  const stdfs::path target = tmp.path() / "export.json";
  std::vector<std::string> contents;
  for (char c : std::string("abcd")) contents.emplace_back(20000 + static_cast<int>(c), c);
  std::atomic<int> failures{0};
  std::vector<std::thread> writers;
  for (const std::string& content : contents) {
    writers.emplace_back([&, content] {
      for (int i = 0; i < 25; ++i) {
        if (replace_content(target, content)) ++failures;
      }
    });
  }
  for (auto& w : writers) w.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_NE(std::find(contents.begin(), contents.end(), read_text(target)), contents.end());
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"export.json"});
}

TEST(FileIoTest, ConcurrentAppendsLandAsWholeLines) {
  TempDir tmp;
  const stdfs::path log = tmp.path() / "actions.jsonl";
  const std::string line(3000, 'x');
  std::vector<std::thread> writers;
  for (int t = 0; t < 8; ++t) {
    writers.emplace_back([&, t] {
      const std::string mine = std::to_string(t) + line + "\n";
      for (int i = 0; i < 200; ++i) {
        bool open_failed = false;
        ASSERT_FALSE(append_file(log, mine, open_failed));
      }
    });
  }
  for (auto& w : writers) w.join();

  const std::string text = read_text(log);
  std::size_t lines = 0;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    ASSERT_EQ(end - start, line.size() + 1);
    ASSERT_EQ(text.compare(start + 1, line.size(), line), 0);
    start = end + 1;
    ++lines;
  }
  EXPECT_EQ(lines, 8u * 200u);
}

TEST(FileIoTest, AppendNeverCreatesTheFolder) {
  TempDir tmp;
  bool open_failed = false;
  auto error = append_file(tmp.path() / "gone" / "actions.jsonl", "x\n", open_failed);
  EXPECT_TRUE(error);
  EXPECT_TRUE(open_failed);
  EXPECT_FALSE(stdfs::exists(tmp.path() / "gone"));
}

TEST(FileIoTest, ReadFollowsTheOptions) {
  TempDir tmp;
  tmp.write("real", "content");
  stdfs::create_symlink(tmp.path() / "real", tmp.path() / "link");
  stdfs::create_symlink("/dev/zero", tmp.path() / "zero");
  ASSERT_EQ(::mkfifo((tmp.path() / "fifo").c_str(), 0600), 0);

  struct Case {
    const char* name;
    ReadOptions options;
    std::optional<std::string> text;
    std::error_code error;
  };
  const Case cases[] = {
      {"real", {}, "content", {}},
      {"link", {}, "content", {}},
      {"link", {.follow_links = false}, std::nullopt, {ELOOP, std::generic_category()}},
      {"real", {.max_bytes = 7}, "content", {}},
      {"real", {.max_bytes = 6}, std::nullopt, kFileTooLarge},
      {"zero", {.regular_only = true}, std::nullopt, kNotRegularFile},
      {"zero", {.max_bytes = 1 << 20}, std::nullopt, kFileTooLarge},
      // A FIFO nobody writes to neither blocks the open nor the read.
      {"fifo", {.regular_only = true}, std::nullopt, kNotRegularFile},
      {"fifo", {}, "", {}},
      {".", {}, std::nullopt, std::make_error_code(std::errc::is_a_directory)},
      {"missing", {}, std::nullopt, std::make_error_code(std::errc::no_such_file_or_directory)},
  };
  for (const Case& c : cases) {
    std::error_code error;
    auto started = std::chrono::steady_clock::now();
    std::optional<std::string> text = read_file(tmp.path() / c.name, error, c.options);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << c.name;
    EXPECT_EQ(text, c.text) << c.name;
    EXPECT_EQ(error, c.error) << c.name << ": " << error.message();
  }
}

// A file and a pipe of the sizes around the reader's chunks (its first read of a pipe, the
// pieces after it) read back exactly, up to the bound and not a byte past it.
TEST(FileIoTest, ReadsOfAnySizeGiveTheBytesExactly) {
  TempDir tmp;
  const std::vector<std::size_t> sizes = test_support::sizes_around({4096, 65536});
  for (std::size_t n : sizes) {
    SCOPED_TRACE(n);
    const std::string bytes = test_support::patterned(n);
    for (std::size_t bound : {n + 1, n, n == 0 ? 0 : n - 1}) {
      SCOPED_TRACE("bound " + std::to_string(bound));
      const ReadOptions options{.max_bytes = bound};
      const std::optional<std::string> expected = n <= bound ? std::optional(bytes) : std::nullopt;
      std::error_code error;
      EXPECT_EQ(read_file(tmp.write("file", bytes), error, options), expected);
      int ends[2];
      ASSERT_EQ(::pipe(ends), 0);
      std::thread writer([&] {
        for (std::size_t at = 0; at < n;) {
          const ssize_t wrote = ::write(ends[1], bytes.data() + at, std::min<std::size_t>(n - at, 1000));
          if (wrote <= 0) break;
          at += static_cast<std::size_t>(wrote);
        }
        ::close(ends[1]);
      });
      EXPECT_EQ(read_descriptor(ends[0], error, options), expected);
      // What a read stopped at the bound left, so that the writer ends.
      char rest[4096];
      while (::read(ends[0], rest, sizeof rest) > 0) {
      }
      ::close(ends[0]);
      writer.join();
    }
  }
}

// A log whose last line was cut short, the cut line of the sizes around the pieces the tail is
// read back in: what keep_tail is shown is that line exactly, and it is kept or cut as told.
TEST(FileIoTest, TheTailOfALogIsReadWholeWhateverItsSize) {
  TempDir tmp;
  const stdfs::path log = tmp.path() / "actions.jsonl";
  const std::string head = test_support::patterned(5000, 3) + "\n";
  for (std::size_t n : test_support::sizes_around({4096})) {
    for (bool keep : {true, false}) {
      SCOPED_TRACE(std::to_string(n) + (keep ? " kept" : " cut"));
      const std::string tail = test_support::patterned(n);
      tmp.write("actions.jsonl", head + tail);
      std::optional<std::string> shown;
      bool open_failed = false;
      EXPECT_FALSE(append_line(log, "next\n", [&](std::string_view t) {
        shown = std::string(t);
        return keep;
      }, open_failed));
      EXPECT_EQ(shown, n > 0 ? std::optional(tail) : std::nullopt);
      EXPECT_EQ(read_text(log), head + (keep && n > 0 ? tail + "\n" : "") + "next\n");
    }
  }
}

TEST(FileIoTest, ReadUtf8FileChecksTheText) {
  TempDir tmp;
  auto good = read_utf8_file(tmp.write("good.txt", "h\xc3\xa9llo"));
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, "h\xc3\xa9llo");
  auto bad = read_utf8_file(tmp.write("bad.txt", "a\xff"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind(), ErrorKind::Internal);
  EXPECT_EQ(bad.error().message(), "stream did not contain valid UTF-8");
  auto missing = read_utf8_file(tmp.path() / "missing.txt");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "No such file or directory");
}

}  // namespace
}  // namespace infra::fs

#include "infra/fs/file_turn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <optional>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "infra/exec/keyed_locks.h"
#include "support/temp_dir.h"

namespace infra::fs {
namespace {

namespace stdfs = std::filesystem;
using test_support::TempDir;

std::vector<std::string> lock_test_names(const stdfs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : stdfs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Whether a turn on `target` can be had while another stands, told without waiting on the clock:
// a stop fired before the wait ends it at its first look, and no turn comes back when another
// holds the file.
bool free_now(const stdfs::path& locks, exec::KeyedLocks& table, const stdfs::path& target) {
  std::stop_source stop;
  stop.request_stop();
  std::error_code error;
  return take_file_turn(locks, table, target, stop.get_token(), error).has_value();
}

// Another process that holds the lock file `name` of `locks` (as a second sidecar would) until it
// is killed; returns once it holds it.
pid_t hold_in_another_process(const stdfs::path& locks, const std::string& name) {
  const std::string lock_file = (locks / name).string();
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only calls that are safe after a fork of a threaded process.
    int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT, 0600);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
    char one = 1;
    (void)::write(ready[1], &one, 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char got = 0;
  const bool held = ::read(ready[0], &got, 1) == 1;
  ::close(ready[0]);
  if (!held) {
    ::waitpid(pid, nullptr, 0);
    return -1;
  }
  return pid;
}

TEST(FileTurn, EveryNameOfOneFileTakesTurnsAndNothingIsMadeBesideIt) {
  TempDir dir;
  const stdfs::path locks = dir.path() / "locks";
  const stdfs::path deck = dir.path() / "out" / "deck.pptx";
  test_support::write_text(deck, "deck");
  // The user's own file under the name a lock of old took, left as it is.
  test_support::write_text(dir.path() / "out" / ".deck.pptx.lock", "mine");
  stdfs::create_directories(dir.path() / "elsewhere");
  ::link(deck.c_str(), (dir.path() / "elsewhere" / "linked.pptx").c_str());
  stdfs::create_directory_symlink(dir.path() / "out", dir.path() / "out-link");
  stdfs::create_symlink(deck, dir.path() / "deck-link.pptx");
  test_support::write_text(dir.path() / "out" / "other.pptx", "other");

  const stdfs::path names[] = {deck, dir.path() / "out" / "." / "deck.pptx", dir.path() / "out-link" / "deck.pptx",
                               dir.path() / "deck-link.pptx", dir.path() / "elsewhere" / "linked.pptx"};
  // A table of its own for each turn: as in two processes, only the lock files keep them apart.
  exec::KeyedLocks mine;
  for (const stdfs::path& held : names) {
    std::error_code error;
    std::optional<FileTurn> turn = take_file_turn(locks, mine, held, std::stop_token(), error);
    ASSERT_TRUE(turn.has_value()) << held;
    EXPECT_FALSE(error) << error.message();
    EXPECT_EQ(turn->lock_names().size(), 2u) << held;
    for (const stdfs::path& other : names) {
      exec::KeyedLocks theirs;
      EXPECT_FALSE(free_now(locks, theirs, other)) << held << " held, " << other << " free";
      // Within the process the same.
      EXPECT_FALSE(free_now(locks, mine, other)) << held << " held, " << other << " free";
    }
    exec::KeyedLocks theirs;
    EXPECT_TRUE(free_now(locks, theirs, dir.path() / "out" / "other.pptx")) << held;
    EXPECT_TRUE(free_now(locks, theirs, dir.path() / "out" / "new.pptx")) << held;
  }
  EXPECT_EQ(lock_test_names(dir.path() / "out"), (std::vector<std::string>{".deck.pptx.lock", "deck.pptx", "other.pptx"}));
  EXPECT_EQ(test_support::read_text(dir.path() / "out" / ".deck.pptx.lock"), "mine");
  EXPECT_EQ(test_support::read_text(deck), "deck");
  // The lock files went with their last holder.
  EXPECT_TRUE(stdfs::is_empty(locks));
}

TEST(FileTurn, ANameWithoutAFileYetTakesTurnsByItsFolderAndName) {
  TempDir dir;
  const stdfs::path locks = dir.path() / "locks";
  stdfs::create_directories(dir.path() / "out");
  stdfs::create_directory_symlink(dir.path() / "out", dir.path() / "out-link");
  exec::KeyedLocks mine;
  std::error_code error;
  std::optional<FileTurn> turn =
      take_file_turn(locks, mine, dir.path() / "out" / "deck.pptx", std::stop_token(), error);
  ASSERT_TRUE(turn.has_value());
  EXPECT_EQ(turn->lock_names().size(), 1u);
  exec::KeyedLocks theirs;
  EXPECT_FALSE(free_now(locks, theirs, dir.path() / "out-link" / "deck.pptx"));
  EXPECT_TRUE(free_now(locks, theirs, dir.path() / "out" / "deck2.pptx"));
  // Made meanwhile by the holder's work: a later turn waits on the name all the same.
  test_support::write_text(dir.path() / "out" / "deck.pptx", "new");
  EXPECT_FALSE(free_now(locks, theirs, dir.path() / "out" / "deck.pptx"));
}

TEST(FileTurn, AWaitEndsWhenTheHolderDiesOrTheStopFires) {
  TempDir dir;
  const stdfs::path locks = dir.path() / "locks";
  const stdfs::path deck = dir.path() / "deck.pptx";
  test_support::write_text(deck, "deck");
  std::vector<std::string> lock_names;
  {
    exec::KeyedLocks table;
    std::error_code error;
    std::optional<FileTurn> turn = take_file_turn(locks, table, deck, std::stop_token(), error);
    ASSERT_TRUE(turn.has_value());
    lock_names = turn->lock_names();
  }
  ASSERT_EQ(lock_names.size(), 2u);
  const pid_t holder = hold_in_another_process(locks, lock_names[1]);
  ASSERT_GT(holder, 0);

  // While the other process holds the file's lock, a wait ends only when its stop fires.
  exec::KeyedLocks table;
  std::stop_source stop;
  std::error_code error;
  auto stopped = std::async(std::launch::async, [&] {
    return take_file_turn(locks, table, deck, stop.get_token(), error).has_value();
  });
  stop.request_stop();
  EXPECT_FALSE(stopped.get());
  EXPECT_FALSE(error) << error.message();

  // Its death lets go of the lock, without its doing.
  auto waiting = std::async(std::launch::async, [&] {
    std::error_code failed;
    return take_file_turn(locks, table, deck, std::stop_token(), failed).has_value() && !failed;
  });
  ASSERT_EQ(::kill(holder, SIGKILL), 0);
  ::waitpid(holder, nullptr, 0);
  EXPECT_TRUE(waiting.get());
  EXPECT_TRUE(stdfs::is_empty(locks));
}

TEST(FileTurn, ALockFolderThatIsNotTheUsersOwnAloneIsNotUsed) {
  TempDir dir;
  test_support::write_text(dir.path() / "elsewhere" / "x", "");
  const stdfs::path deck = dir.path() / "deck.pptx";
  struct Case {
    const char* name;
    void (*make)(const stdfs::path& at, const stdfs::path& elsewhere);
  };
  const Case cases[] = {
      {"a folder others may write", [](const stdfs::path& at, const stdfs::path&) {
         stdfs::create_directory(at);
         ::chmod(at.c_str(), 0777);
       }},
      {"a folder others may read", [](const stdfs::path& at, const stdfs::path&) {
         stdfs::create_directory(at);
         ::chmod(at.c_str(), 0755);
       }},
      {"a link to a folder", [](const stdfs::path& at, const stdfs::path& elsewhere) {
         stdfs::create_directory_symlink(elsewhere, at);
       }},
      {"a file", [](const stdfs::path& at, const stdfs::path&) { test_support::write_text(at, ""); }},
  };
  for (const Case& c : cases) {
    const stdfs::path locks = dir.path() / c.name;
    c.make(locks, dir.path() / "elsewhere");
    exec::KeyedLocks table;
    std::error_code error;
    std::optional<FileTurn> turn = take_file_turn(locks, table, deck, std::stop_token(), error);
    // Held within the process all the same.
    ASSERT_TRUE(turn.has_value()) << c.name;
    EXPECT_TRUE(error) << c.name;
    EXPECT_TRUE(turn->lock_names().empty()) << c.name;
    EXPECT_FALSE(free_now(locks, table, deck)) << c.name;
  }
  EXPECT_EQ(lock_test_names(dir.path() / "elsewhere"), std::vector<std::string>{"x"});

  // A folder the sidecar makes is its user's alone.
  std::error_code error;
  ASSERT_TRUE(open_lock_folder(dir.path() / "made", error).has_value()) << error.message();
  EXPECT_EQ(stdfs::status(dir.path() / "made").permissions() & stdfs::perms::all, stdfs::perms::owner_all);
}

}  // namespace
}  // namespace infra::fs

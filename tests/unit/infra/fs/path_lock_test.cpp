#include "infra/fs/path_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <stop_token>
#include <system_error>
#include <thread>

#include "support/temp_dir.h"

namespace infra::fs {
namespace {

namespace stdfs = std::filesystem;

// Another process that holds the lock of `target` (as a second sidecar would) until it is
// killed; returns once it holds it.
pid_t hold_in_another_process(const stdfs::path& target) {
  const std::string lock_file = (target.parent_path() / ("." + target.filename().string() + ".lock")).string();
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

TEST(PathLock, AWaitEndsWhenTheHolderDiesAndTheFileGoesWithTheLastHolder) {
  test_support::TempDir dir;
  const stdfs::path target = dir.path() / "deck.pptx";
  const pid_t holder = hold_in_another_process(target);
  ASSERT_GT(holder, 0);

  // While the other process holds it, a wait ends only when its stop fires.
  std::stop_source stop;
  std::error_code error;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop.request_stop();
  });
  EXPECT_FALSE(lock_path(target, stop.get_token(), error).has_value());
  EXPECT_FALSE(error) << error.message();
  stopper.join();

  // Its death lets go of the lock, without its doing.
  auto waiting = std::async(std::launch::async, [&] {
    std::error_code failed;
    std::optional<PathLock> lock = lock_path(target, std::stop_token(), failed);
    return lock.has_value() && !failed;
  });
  ASSERT_EQ(::kill(holder, SIGKILL), 0);
  ::waitpid(holder, nullptr, 0);
  EXPECT_TRUE(waiting.get());
  // The lock was let go at once: the file its last holder removed is gone.
  EXPECT_FALSE(stdfs::exists(target.parent_path() / ".deck.pptx.lock"));

  std::optional<PathLock> again = lock_path(target, std::stop_token(), error);
  ASSERT_TRUE(again.has_value()) << error.message();
  EXPECT_EQ(again->path(), target.parent_path() / ".deck.pptx.lock");
}

TEST(PathLock, NoLockWhereTheLockFileNameIsTakenByALinkOrAFolder) {
  test_support::TempDir dir;
  const stdfs::path target = dir.path() / "deck.pptx";
  test_support::write_text(dir.path() / "elsewhere", "");
  for (bool link : {true, false}) {
    const stdfs::path lock_file = dir.path() / ".deck.pptx.lock";
    stdfs::remove_all(lock_file);
    if (link) {
      stdfs::create_symlink(dir.path() / "elsewhere", lock_file);
    } else {
      stdfs::create_directory(lock_file);
    }
    std::error_code error;
    EXPECT_FALSE(lock_path(target, std::stop_token(), error).has_value()) << link;
    EXPECT_TRUE(error) << link;
  }
  EXPECT_EQ(test_support::read_text(dir.path() / "elsewhere"), "");
}

}  // namespace
}  // namespace infra::fs

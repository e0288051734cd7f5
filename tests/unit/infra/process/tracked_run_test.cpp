#include "infra/process/supervisor.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "support/process_groups.h"
#include "support/temp_dir.h"

namespace infra::process {
namespace {

using namespace std::chrono_literals;
using test_support::TempDir;
using test_support::group_ends_within;
using test_support::kKeepAll;
using test_support::live_group_members;
using test_support::read_pid;
using test_support::running;
using test_support::sh;
namespace fs = std::filesystem;

// What a caller quotes of a run's end: nothing for a success, else its words.
std::optional<std::string> failure(const SpawnResult& run) {
  if (run.end.success()) return std::nullopt;
  return run.end.message();
}

TEST(ProcessSupervisorTest, CollectsBothStreamsAndExitStatus) {
  struct Case {
    const char* script;
    std::string stdout_text, stderr_text, tail;
    std::optional<int> exit_code;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"printf a; printf b >&2", "a", "b", "ab", 0, std::nullopt},
      {"echo out; echo err >&2; exit 3", "out\n", "err\n", "out\nerr\n", 3,
       "process exited with code 3"},
      {"printf x; kill -9 $$", "x", "", "x", std::nullopt, "process exited with code -1"},
      // Standard input is the null device: reading it ends at once.
      {"cat; echo done", "done\n", "", "done\n", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto result = sh(c.script);
    ASSERT_TRUE(result.ok()) << result.error().message();
    EXPECT_EQ(result->stdout_text, c.stdout_text);
    EXPECT_EQ(result->stderr_text, c.stderr_text);
    EXPECT_EQ(result->output_tail, c.tail);
    EXPECT_EQ(result->end.exit_code(), c.exit_code);
    EXPECT_EQ(failure(*result), c.error);
    EXPECT_EQ(result->end.success(), c.exit_code == 0);
  }
}

TEST(ProcessSupervisorTest, TimeOutKillsTheWholeGroupAndDiscardsOutput) {
  // The leader waits for a child of its own, which keeps both pipes open.
  for (const char* script : {"echo $$ > \"$0\"; echo partial; sleep 30 & wait"}) {
    SCOPED_TRACE(script);
    TempDir dir;
    auto pid_file = dir.path() / "pid";
    auto started = std::chrono::steady_clock::now();
    auto result = sh(script, {pid_file.string()}, {}, 400ms);
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(result.ok()) << result.error().message();
    EXPECT_TRUE(result->end.is<ProcessEnd::TimedOut>());
    EXPECT_EQ(failure(*result), "process timed out");
    EXPECT_EQ(result->stdout_text, "");
    EXPECT_EQ(result->stderr_text, "");
    EXPECT_EQ(result->output_tail, "");
    EXPECT_EQ(result->end.exit_code(), std::nullopt);
    EXPECT_FALSE(result->end.success());
    EXPECT_GE(took, 400ms);
    EXPECT_LT(took, 5s);
    pid_t pgid = read_pid(pid_file);
    ASSERT_GT(pgid, 0);
    EXPECT_TRUE(group_ends_within(pgid, 3s)) << "processes of group " << pgid << " still run";
  }
}

TEST(ProcessSupervisorTest, LimitsBeyondTheClockMeanNoPracticalLimit) {
  // now + limit would overflow the clock for these; the run must end normally, not at once.
  for (std::chrono::milliseconds limit :
       {std::chrono::milliseconds::max(), std::chrono::milliseconds::max() - 1ms,
        std::chrono::milliseconds(std::chrono::hours(24 * 365 * 400))}) {
    SCOPED_TRACE(limit.count());
    auto result = sh("sleep 0.2; echo done", {}, {}, limit);
    ASSERT_TRUE(result.ok()) << result.error().message();
    EXPECT_TRUE(result->end.success()) << result->end.message();
    EXPECT_EQ(result->stdout_text, "done\n");
  }
  ChildSpec spec{.cancel = never_stops()};
  spec.program = "sh";
  spec.args = {"-c", "sleep 0.2; exit 4"};
  spec.timeout = std::chrono::milliseconds::max();
  auto child = SpawnerSupervisor().start(spec);
  ASSERT_TRUE(child.ok()) << child.error().message();
  auto exit = child->wait();
  ASSERT_TRUE(exit.ok()) << exit.error().message();
  EXPECT_EQ(exit->exit_code(), 4);
}

TEST(ProcessSupervisorTest, TheWaitEndsWhenTheProgramExitsAndTheRestOfItsGroupGoes) {
  struct Case {
    const char* script;  // each leaves a process behind that sleeps for 30 s
    std::size_t stdout_size;
    std::string stderr_text;
    std::optional<int> exit_code;
  };
  const Case cases[] = {
      {"echo hi; sleep 30 &", 3, "", 0},
      {"echo oops >&2; sleep 30 & exit 3", 0, "oops\n", 3},
      // More than a pipe holds: the part written before the exit is read while it runs.
      {"head -c 300000 /dev/zero | tr '\\0' a; sleep 30 &", 300000, "", 0},
      {"sleep 30 >/dev/null 2>&1 &", 0, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    TempDir dir;
    auto pid_file = dir.path() / "pid";
    auto started = std::chrono::steady_clock::now();
    auto result = sh(std::string("echo $$ > \"$0\"; ") + c.script, {pid_file.string()}, {}, 60s);
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(result.ok()) << result.error().message();
    EXPECT_LT(took, 10s) << "the wait lasted as long as the process left behind";
    EXPECT_EQ(result->stdout_text.size(), c.stdout_size);
    EXPECT_EQ(result->stderr_text, c.stderr_text);
    EXPECT_EQ(result->end.exit_code(), c.exit_code);
    EXPECT_EQ(result->end.success(), c.exit_code == 0);
    pid_t pgid = read_pid(pid_file);
    ASSERT_GT(pgid, 0);
    EXPECT_TRUE(group_ends_within(pgid, 3s)) << "processes of group " << pgid << " still run";
  }
}

TEST(ProcessSupervisorTest, AbandonedRequestKillsTheGroup) {
  TempDir dir;
  auto pid_file = dir.path() / "pid";
  std::stop_source abandon;
  std::optional<Result<SpawnResult>> result;
  std::thread worker([&] {
    result = SpawnerSupervisor().run_tracked(
        "sh", {"-c", "echo $$ > \"$0\"; sleep 30 & wait", pid_file.string()}, std::nullopt, {}, kKeepAll, 60s,
        abandon.get_token());
  });
  pid_t pgid = read_pid(pid_file);
  auto asked = std::chrono::steady_clock::now();
  abandon.request_stop();
  worker.join();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 10s) << "the child sleeps for 30 s";
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(result->ok());
  EXPECT_EQ(result->error(), AppError::internal("process cancelled"));
  ASSERT_GT(pgid, 0);
  EXPECT_TRUE(group_ends_within(pgid, 3s)) << "processes of group " << pgid << " still run";
}

TEST(ProcessSupervisorTest, ChildLeadsItsOwnProcessGroup) {
  auto result = sh("ps -o pgid= -p $$; echo $$");
  ASSERT_TRUE(result.ok());
  std::istringstream lines(result->stdout_text);
  long pgid = 0, pid = 0;
  lines >> pgid >> pid;
  EXPECT_EQ(pgid, pid);
  EXPECT_NE(pgid, ::getpgrp());
}

TEST(ProcessSupervisorTest, OutputTailKeepsTheLastBytesAtACharacterBoundary) {
  // "\342\202\254" is a three-byte character; the 8,000-byte mark falls inside it or not.
  struct Case {
    const char* script;
    std::size_t tail_size;
    char first, last;
  };
  const Case cases[] = {
      {"head -c 10000 /dev/zero | tr '\\0' a", 8000, 'a', 'a'},
      {"head -c 100 /dev/zero | tr '\\0' a; printf '\\342\\202\\254'; head -c 7998 /dev/zero | tr '\\0' b",
       7998, 'b', 'b'},
      {"head -c 100 /dev/zero | tr '\\0' a; printf '\\342\\202\\254'; head -c 7999 /dev/zero | tr '\\0' b",
       7999, 'b', 'b'},
      {"head -c 100 /dev/zero | tr '\\0' a; printf '\\342\\202\\254'; head -c 7997 /dev/zero | tr '\\0' b",
       8000, '\342', 'b'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto result = sh(c.script);
    ASSERT_TRUE(result.ok());
    const auto& tail = result->output_tail;
    ASSERT_EQ(tail.size(), c.tail_size);
    EXPECT_EQ(tail.front(), c.first);
    EXPECT_EQ(tail.back(), c.last);
    auto joined = result->stdout_text + result->stderr_text;
    EXPECT_EQ(joined.substr(joined.size() - tail.size()), tail);
  }
  // The tail runs across the join: standard output first, then standard error.
  auto across = sh("head -c 5000 /dev/zero | tr '\\0' a; head -c 5000 /dev/zero | tr '\\0' b >&2");
  ASSERT_TRUE(across.ok());
  EXPECT_EQ(across->output_tail, std::string(3000, 'a') + std::string(5000, 'b'));
  // Where only tails are kept, a standard error that lost its front holds the joined tail
  // alone: what standard output wrote lies before all of it.
  const std::pair<const char*, std::string> tails[] = {
      {"head -c 1000 /dev/zero | tr '\\0' o; { head -c 999 /dev/zero | tr '\\0' y; printf '\\342\\202\\254'; "
       "head -c 7998 /dev/zero | tr '\\0' z; } >&2",
       std::string(7998, 'z')},
      {"head -c 9000 /dev/zero | tr '\\0' a; printf bb >&2", std::string(7998, 'a') + "bb"},
  };
  for (const auto& [script, tail] : tails) {
    SCOPED_TRACE(script);
    auto kept = sh(script, {}, {}, 30s, std::nullopt, OutputKeep::tail_only());
    ASSERT_TRUE(kept.ok());
    EXPECT_EQ(kept->output_tail, tail);
  }
}

TEST(ProcessSupervisorTest, InvalidUtf8IsReplaced) {
  auto result = sh("printf 'a\\377b'; printf '\\300' >&2");
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->stdout_text, "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(result->stderr_text, "\xEF\xBF\xBD");
}

TEST(ProcessSupervisorTest, LargeOutputOnBothStreamsDoesNotBlock) {
  constexpr std::size_t kSize = 20 * 1024 * 1024;
  auto result = sh("head -c " + std::to_string(kSize) + " /dev/zero | tr '\\0' o & head -c " +
                       std::to_string(kSize) + " /dev/zero | tr '\\0' e >&2; wait",
                   {}, {}, 60s);
  ASSERT_TRUE(result.ok());
  ASSERT_TRUE(result->end.success()) << result->end.message();
  EXPECT_EQ(result->stdout_text.size(), kSize);
  EXPECT_EQ(result->stderr_text.size(), kSize);
  EXPECT_EQ(result->output_tail, std::string(ProcessSupervisor::kOutputTailBytes, 'e'));
}

TEST(ProcessSupervisorTest, AResultPastItsCapKillsTheGroupAndFails) {
  TempDir dir;
  auto pid_file = dir.path() / "pid";
  // A child that writes without end, and a helper of its group that would outlive it.
  const auto started = std::chrono::steady_clock::now();
  auto result = sh("echo $$ > \"$0\"; sleep 60 & exec cat /dev/zero", {pid_file.string()}, {}, 60s,
                   std::nullopt, OutputKeep::result(1 << 20));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s) << "the cap ends the run, not its time-out";
  ASSERT_TRUE(result.ok()) << result.error().message();
  const auto* over = result->end.as<ProcessEnd::OutputOver>();
  ASSERT_NE(over, nullptr);
  EXPECT_EQ(over->bound, std::size_t{1} << 20);
  EXPECT_EQ(result->end.message(), "process output exceeds 1 MiB");
  pid_t pgid = read_pid(pid_file);
  ASSERT_GT(pgid, 0);
  EXPECT_TRUE(group_ends_within(pgid, 5s)) << "processes of group " << pgid << " still run";
}

TEST(ProcessSupervisorTest, FloodedStreamsKeepOnlyTheirTails) {
  // 32 MiB on standard error and a result on standard output, then a failure exit.
  auto result = sh("head -c 33554432 /dev/zero | tr '\\0' e >&2; printf 'last' >&2; echo answer; exit 3",
                   {}, {}, 60s, std::nullopt, OutputKeep::result(1 << 20));
  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_EQ(result->stdout_text, "answer\n");
  EXPECT_EQ(result->stderr_text.size(), kErrorTailBytes);
  EXPECT_TRUE(result->stderr_text.ends_with("eeelast"));
  EXPECT_EQ(result->end.exit_code(), 3);

  auto tails = sh("head -c 20000000 /dev/zero | tr '\\0' o; head -c 20000000 /dev/zero | tr '\\0' e >&2",
                  {}, {}, 60s, std::nullopt, OutputKeep::tail_only());
  ASSERT_TRUE(tails.ok()) << tails.error().message();
  EXPECT_EQ(tails->stdout_text, std::string(kTailBytes, 'o'));
  EXPECT_EQ(tails->output_tail, std::string(ProcessSupervisor::kOutputTailBytes, 'e'));
}

TEST(ProcessSupervisorTest, SpawnFailuresNameTheProgram) {
  TempDir dir;
  auto not_executable = dir.write("plain.txt", "echo hi\n");
  struct Case {
    std::string program;
    std::optional<std::string> cwd;
    std::string reason;
  };
  const Case cases[] = {
      {"/nonexistent/tool", std::nullopt, "No such file or directory"},
      {"corvane-no-such-program", std::nullopt, "No such file or directory"},
      {not_executable.string(), std::nullopt, "Permission denied"},
      {"sh", (dir.path() / "missing").string(), "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    auto result = SpawnerSupervisor().run_tracked(c.program, {"-c", "true"}, c.cwd, {}, kKeepAll, 5s, {});
    ASSERT_TRUE(result.ok()) << result.error().message();
    const auto* not_started = result->end.as<ProcessEnd::NotStarted>();
    ASSERT_NE(not_started, nullptr);
    EXPECT_EQ(not_started->reason, c.reason);
    EXPECT_EQ(result->end.message(), "failed to spawn " + c.program + ": " + c.reason);
  }
}

TEST(ProcessSupervisorTest, EnvironmentOverlayAndWorkingFolder) {
  TempDir dir;
  const char* home = std::getenv("HOME");
  std::string home_before = home != nullptr ? home : "";
  auto result = sh("printf '%s|%s|%s|' \"$HOME\" \"$CORVANE_V\" \"$CORVANE_INHERITED_CHECK\"; pwd",
                   {}, {{"HOME", "/overlaid"}, {"CORVANE_V", "1"}, {"CORVANE_V", "2"}}, 30s,
                   dir.path().string());
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->stdout_text, "/overlaid|2||" + fs::canonical(dir.path()).string() + "\n");
  const char* home_after = std::getenv("HOME");
  EXPECT_EQ(home_after != nullptr ? std::string(home_after) : "", home_before);
}

TEST(ProcessSupervisorTest, OverlaidSearchPathFindsTheProgram) {
  TempDir dir;
  auto script = dir.write("corvane-probe-tool", "#!/bin/sh\necho found \"$1\"\n");
  fs::permissions(script, fs::perms::owner_all);
  auto result = SpawnerSupervisor().run_tracked(
      "corvane-probe-tool", {"x y"}, std::nullopt,
      {{"PATH", dir.path().string() + ":/usr/bin:/bin"}}, kKeepAll, 10s, {});
  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_EQ(result->stdout_text, "found x y\n");
}

}  // namespace
}  // namespace infra::process

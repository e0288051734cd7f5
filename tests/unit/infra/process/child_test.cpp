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


ChildSpec sh_child(const std::string& script) {
  ChildSpec spec{.cancel = never_stops()};
  spec.program = "sh";
  spec.args = {"-c", script};
  return spec;
}

std::string read_to_end(Child& child, Child::Stream stream) {
  std::string all;
  while (true) {
    auto piece = child.read(stream);
    if (!piece.ok() || !piece->has_value()) return all;
    all += **piece;
  }
}

TEST(ChildTest, EchoesThroughItsPipesAndReportsTheExit) {
  ChildSpec spec = sh_child("while read line; do echo \"got $line\"; echo \"err $line\" >&2; done; exit 4");
  spec.in = Stdio::pipe;
  auto started = SpawnerSupervisor().start(spec);
  ASSERT_TRUE(started.ok()) << started.error().message();
  Child child = std::move(started).value();
  auto wrote = child.write("one\ntwo\n");
  ASSERT_TRUE(wrote.ok() && *wrote == Written::all);
  child.stdin_pipe().reset();  // end of input ends the loop
  EXPECT_EQ(read_to_end(child, Child::Stream::out), "got one\ngot two\n");
  EXPECT_EQ(read_to_end(child, Child::Stream::err), "err one\nerr two\n");
  auto exit = child.wait();
  ASSERT_TRUE(exit.ok());
  EXPECT_EQ(exit->exit_code(), 4);
  EXPECT_FALSE(exit->success());
}

TEST(ChildTest, NullAndInheritedStreamsHaveNoPipe) {
  ChildSpec spec = sh_child("cat; echo done");
  spec.err = Stdio::null;
  auto started = SpawnerSupervisor().start(spec);
  ASSERT_TRUE(started.ok());
  EXPECT_FALSE(started->stdin_pipe().valid());
  EXPECT_FALSE(started->stderr_pipe().valid());
  // Standard input is the null device, so cat ends at once.
  EXPECT_EQ(read_to_end(*started, Child::Stream::out), "done\n");
  auto exit = started->wait();
  ASSERT_TRUE(exit.ok());
  EXPECT_TRUE(exit->success());
}

TEST(ChildTest, CancelKillsTheWholeGroupDuringARead) {
  TempDir dir;
  auto pid_file = dir.path() / "pid";
  std::stop_source stop;
  ChildSpec spec = sh_child("echo $$ > \"$0\"; sleep 30 & wait");
  spec.args.push_back(pid_file.string());
  spec.cancel = stop.get_token();
  auto started = SpawnerSupervisor().start(spec);
  ASSERT_TRUE(started.ok());
  Child child = std::move(started).value();
  pid_t pgid = read_pid(pid_file);
  ASSERT_GT(pgid, 0);
  std::jthread stopper([&] {
    std::this_thread::sleep_for(100ms);
    stop.request_stop();
  });
  auto piece = child.read(Child::Stream::out);
  ASSERT_FALSE(piece.ok());
  EXPECT_EQ(piece.error(), AppError::internal("process cancelled"));
  auto exit = child.wait();
  ASSERT_FALSE(exit.ok());
  EXPECT_EQ(exit.error(), AppError::internal("process cancelled"));
  // Waited for, the child has ended whole: nothing of it is left to die later.
  EXPECT_EQ(live_group_members(pgid), 0) << "processes of group " << pgid << " still run";
}

TEST(ChildTest, AReadEndsWhenTheChildExitsThoughAProcessItLeftHoldsThePipe) {
  TempDir dir;
  auto pid_file = dir.path() / "pid";
  ChildSpec spec = sh_child("sleep 30 & echo $! > \"$0\"; echo hi; exit 5");
  spec.args.push_back(pid_file.string());
  spec.timeout = 60s;
  auto started = SpawnerSupervisor().start(spec);
  ASSERT_TRUE(started.ok()) << started.error().message();
  auto begun = std::chrono::steady_clock::now();
  EXPECT_EQ(read_to_end(*started, Child::Stream::out), "hi\n");
  auto exit = started->wait();
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 10s);
  ASSERT_TRUE(exit.ok()) << exit.error().message();
  EXPECT_EQ(exit->exit_code(), 5);
  ASSERT_GT(read_pid(pid_file), 0);
  EXPECT_TRUE(group_ends_within(started->pid(), 3s)) << "the wait left the group running";
}

TEST(ChildTest, TimeOutEndsTheWait) {
  ChildSpec spec = sh_child("sleep 30");
  spec.timeout = 200ms;
  auto started = SpawnerSupervisor().start(spec);
  ASSERT_TRUE(started.ok());
  auto begun = std::chrono::steady_clock::now();
  auto exit = started->wait();
  auto took = std::chrono::steady_clock::now() - begun;
  ASSERT_TRUE(exit.ok());
  EXPECT_TRUE(exit->is<ProcessEnd::TimedOut>());
  EXPECT_GE(took, 150ms);
  EXPECT_LT(took, 10s);
}

TEST(ChildTest, DroppingAnUnwaitedChildKillsItsGroup) {
  ChildSpec spec = sh_child("ps -o pgid= -p $$; sleep 30 & wait");
  pid_t pid = 0;
  {
    auto started = SpawnerSupervisor().start(spec);
    ASSERT_TRUE(started.ok());
    pid = started->pid();
    auto line = started->read(Child::Stream::out);
    ASSERT_TRUE(line.ok() && line->has_value());
    EXPECT_EQ(std::stoi(**line), pid);
  }
  EXPECT_TRUE(group_ends_within(pid, 3s)) << "the dropped child's group still runs";
}

TEST(ChildTest, EndClosesInputThenAsksThenKills) {
  struct Case {
    const char* script;
    bool grace_passes;
    std::chrono::milliseconds at_least;  // how long the end takes at least
  };
  // A child that exits at the end of its input but leaves a process behind, one that ignores
  // its input but ends on SIGTERM, one that ignores both; every group is gone afterwards.
  for (const Case& c : {Case{"sleep 30 & echo $$ > \"$0\"; cat >/dev/null; exit 2", false, 0ms},
                        Case{"echo $$ > \"$0\"; exec sleep 30", true, 300ms},
                        Case{"trap '' TERM; echo $$ > \"$0\"; sleep 30", true, 300ms + kTermGrace}}) {
    SCOPED_TRACE(c.script);
    TempDir dir;
    auto pid_file = dir.path() / "pid";
    ChildSpec spec = sh_child(c.script);
    spec.args.push_back(pid_file.string());
    spec.in = Stdio::pipe;
    auto started = SpawnerSupervisor().start(spec);
    ASSERT_TRUE(started.ok());
    pid_t pgid = read_pid(pid_file);
    ASSERT_GT(pgid, 0);
    auto begun = std::chrono::steady_clock::now();
    auto exit = started->end(300ms);
    auto took = std::chrono::steady_clock::now() - begun;
    ASSERT_TRUE(exit.ok());
    EXPECT_EQ(exit->is<ProcessEnd::TimedOut>(), c.grace_passes);
    if (!c.grace_passes) EXPECT_EQ(exit->exit_code(), 2);
    EXPECT_GE(took, c.at_least);
    EXPECT_LT(took, c.at_least + 5s);
    EXPECT_TRUE(group_ends_within(pgid, 3s));
  }
}

TEST(ChildTest, WhatLeftTheGroupEndsWhenTheChildEnds) {
  TempDir dir;
  auto pid_file = dir.path() / "pid";
  // setsid makes the sleep lead a session and a process group of its own.
  ChildSpec spec = sh_child("setsid sleep 30 & echo $! > \"$0\"");
  spec.args.push_back(pid_file.string());
  auto started = SpawnerSupervisor().start(spec);
  ASSERT_TRUE(started.ok());
  pid_t escaped = read_pid(pid_file);
  ASSERT_GT(escaped, 0);
  auto exit = started->wait();
  ASSERT_TRUE(exit.ok());
  EXPECT_EQ(exit->exit_code(), 0);
  EXPECT_EQ(live_group_members(escaped), 0) << "the session leader outlived the wait for its child";
}

TEST(ChildTest, WhatLeftTheGroupStaysWhileTheChildRuns) {
  TempDir dir;
  auto pid_file = dir.path() / "pid";
  // Its own parent, a subshell, ends at once; the child itself waits for its input's end.
  ChildSpec spec = sh_child("(setsid sleep 30 & echo $! > \"$0\"); cat >/dev/null");
  spec.args.push_back(pid_file.string());
  spec.in = Stdio::pipe;
  auto started = SpawnerSupervisor().start(spec);
  ASSERT_TRUE(started.ok());
  pid_t escaped = read_pid(pid_file);
  ASSERT_GT(escaped, 0);
  // Another child's end sweeps what was left without a parent; this one is the child's still.
  ASSERT_TRUE(sh("true").ok());
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(running(escaped));
  auto exit = started->end(5s);
  ASSERT_TRUE(exit.ok());
  EXPECT_EQ(exit->exit_code(), 0);
  EXPECT_TRUE(group_ends_within(escaped, 3s)) << "the session leader outlived its child";
}

TEST(ChildTest, AForkedCopyOfTheProcessCannotStartChildren) {
  pid_t copy = ::fork();
  ASSERT_GE(copy, 0);
  if (copy == 0) {
    auto started = SpawnerSupervisor().start(sh_child("true"));
    ::_exit(!started.ok() && started.error().message() == "a copy of the process cannot start children" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(copy, &status, 0), copy);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(sh("true").ok()) << "the copy disturbed the spawner";
}

TEST(ChildTest, ADeadlineSetLaterEndsAReadAndNoneLiftsIt) {
  ChildSpec spec = sh_child("sleep 1; echo late; sleep 30");
  spec.timeout = 100ms;
  auto started = SpawnerSupervisor().start(spec);
  ASSERT_TRUE(started.ok());
  started->set_deadline(std::nullopt);
  auto line = started->read(Child::Stream::out);
  ASSERT_TRUE(line.ok() && line->has_value());
  EXPECT_EQ(**line, "late\n");
  started->set_deadline(std::chrono::steady_clock::now() + 100ms);
  auto next = started->read(Child::Stream::out);
  ASSERT_FALSE(next.ok());
  EXPECT_EQ(next.error(), AppError::internal("process timed out"));
}

TEST(ChildTest, WritingToAChildThatClosedItsInputSaysSoAndRaisesNoSignal) {
  // Closed before the write, or while a write larger than the pipe waits for room.
  struct Case { const char* script; std::size_t bytes; };
  for (const Case& c : {Case{"exec 0<&-; echo closed; sleep 30", 6},
                        Case{"head -c 1 >/dev/null; exec 0<&-; sleep 30", std::size_t{1} << 20}}) {
    SCOPED_TRACE(c.script);
    ChildSpec spec = sh_child(c.script);
    spec.in = Stdio::pipe;
    auto started = SpawnerSupervisor().start(spec);
    ASSERT_TRUE(started.ok());
    if (c.bytes < 64) {
      auto line = started->read(Child::Stream::out);
      ASSERT_TRUE(line.ok() && line->has_value());
    }
    auto wrote = started->write(std::string(c.bytes, 'x'));
    ASSERT_TRUE(wrote.ok()) << wrote.error().message();
    EXPECT_EQ(*wrote, Written::input_closed);
    sigset_t pending;
    sigemptyset(&pending);
    ::sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE)) << "the write left a SIGPIPE pending";
    // A pipe the caller closed itself is no closed input of the child.
    started->stdin_pipe().reset();
    auto closed_here = started->write("x");
    ASSERT_FALSE(closed_here.ok());
    EXPECT_EQ(closed_here.error().message(), "process wait failed: Bad file descriptor");
  }
}

// What a child started by `spec` wrote on its standard output, or the failure.
std::string output_of(ChildSpec spec) {
  auto started = SpawnerSupervisor().start(spec);
  if (!started.ok()) return "start failed: " + started.error().message();
  std::string out = read_to_end(*started, Child::Stream::out);
  auto exit = started->wait();
  return exit.ok() ? out : "wait failed: " + exit.error().message();
}

TEST(ChildTest, AChildHoldsNothingButItsStandardStreams) {
  // A listener and a file opened without close-on-exec, as a library may open them.
  infra::fs::UniqueFd listener(::socket(AF_INET, SOCK_STREAM, 0));
  ASSERT_TRUE(listener.valid());
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener.get(), 1), 0);
  infra::fs::UniqueFd file(::open("/dev/null", O_RDONLY));
  ASSERT_TRUE(file.valid());

  // The shell lists its own descriptors from a child of its own, which opens none in it.
  const std::string list = "ls /proc/$$/fd; true";
  auto tracked = sh(list);
  ASSERT_TRUE(tracked.ok()) << tracked.error().message();
  EXPECT_EQ(tracked->stdout_text, "0\n1\n2\n");
  struct Case {
    Stdio in, err;
  };
  for (const Case& c : {Case{Stdio::pipe, Stdio::inherit}, Case{Stdio::null, Stdio::pipe},
                        Case{Stdio::pipe, Stdio::null}}) {
    SCOPED_TRACE(static_cast<int>(c.in) * 10 + static_cast<int>(c.err));
    ChildSpec spec = sh_child(list);
    spec.in = c.in;
    spec.err = c.err;
    EXPECT_EQ(output_of(spec), "0\n1\n2\n");
  }
}

TEST(ChildTest, AChildAsksForASignalWhenTheSidecarDies) {
  // Option 2 of prctl reads the signal a process gets when its parent dies. The system's own
  // interpreter: a python3 found first on the search path may be a version manager's shell
  // script, which starts several programs before the interpreter (seconds on a loaded machine).
  const std::string python = "/usr/bin/python3";
  const std::vector<std::string> args{
      "-c", "import ctypes; s = ctypes.c_int(); ctypes.CDLL(None).prctl(2, ctypes.byref(s)); print(s.value)"};
  struct Case {
    ParentDeath on_parent_death;
    std::string signal;
  };
  for (const Case& c : {Case{ParentDeath::kill, "9\n"}, Case{ParentDeath::terminate, "15\n"}}) {
    SCOPED_TRACE(c.signal);
    auto tracked = SpawnerSupervisor().run_tracked(python, args, std::nullopt, {}, kKeepAll, 30s, {},
                                                   c.on_parent_death);
    ASSERT_TRUE(tracked.ok()) << tracked.error().message();
    EXPECT_EQ(tracked->stdout_text, c.signal) << tracked->stderr_text;
    ChildSpec spec{.cancel = never_stops()};
    spec.program = python;
    spec.args = args;
    spec.on_parent_death = c.on_parent_death;
    EXPECT_EQ(output_of(spec), c.signal);
  }
  // By default a child is killed with the sidecar.
  EXPECT_EQ(ChildSpec{.cancel = never_stops()}.on_parent_death, ParentDeath::kill);
}

TEST(ChildTest, AChildOutlivesTheThreadThatStartedIt) {
  // The parent-death signal comes when the forking thread ends: a worker thread that retires
  // must not take the children it started with it.
  std::optional<Child> child;
  std::thread([&] {
    auto started = SpawnerSupervisor().start(sh_child("exec sleep 30"));
    if (started.ok()) child.emplace(std::move(started).value());
  }).join();
  ASSERT_TRUE(child.has_value());
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(running(child->pid())) << "the child died with the thread that started it";
}

TEST(ChildTest, AProgramThatCannotStartGivesTheBareReason) {
  ChildSpec spec{.cancel = never_stops()};
  spec.program = "/no/such/program";
  auto started = SpawnerSupervisor().start(spec);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().message(), "No such file or directory");
}

// The spawner of this process: its child named corvane-spawner.
pid_t spawner_pid() {
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream children(task.path() / "children");
    for (pid_t pid; children >> pid;) {
      std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
      std::string name;
      if (std::getline(comm, name) && name == "corvane-spawner" && running(pid)) return pid;
    }
  }
  return -1;
}

TEST(ChildTest, AKilledSpawnerIsStartedAgainAndTheChildrenItTookSaySo) {
  const pid_t first = spawner_pid();
  ASSERT_GT(first, 0);
  TempDir dir;
  auto pid_file = dir.path() / "pid";
  ChildSpec spec = sh_child("echo $$ > \"$0\"; exec sleep 30");
  spec.args.push_back(pid_file.string());
  auto lost = SpawnerSupervisor().start(spec);
  ASSERT_TRUE(lost.ok());
  const pid_t program = read_pid(pid_file);
  EXPECT_TRUE(lost->spawner_standing().ok());
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  // Its output ends with it: the spawner's end is known by then.
  EXPECT_EQ(read_to_end(*lost, Child::Stream::out), "");
  const Status standing = lost->spawner_standing();
  ASSERT_FALSE(standing.ok());
  EXPECT_TRUE(spawner_gone(standing.error())) << standing.error().message();
  auto exit = lost->wait();
  ASSERT_FALSE(exit.ok());
  EXPECT_TRUE(spawner_gone(exit.error())) << exit.error().message();
  EXPECT_FALSE(running(program)) << "the child outlived its spawner";
  // The next start has a spawner again, and the one that died is no zombie of this process.
  auto again = sh("echo again");
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_EQ(again->stdout_text, "again\n");
  EXPECT_NE(spawner_pid(), first);
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(first)));
}

// The parent of `pid` (a zombie too); 0 once no process has that pid.
pid_t parent_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return 0;
  std::istringstream rest(line.substr(line.rfind(')') + 1));
  std::string state;
  pid_t parent = 0;
  rest >> state >> parent;
  return parent;
}

TEST(ChildTest, ASpawnerKilledBetweenCallsIsReapedAtOnce) {
  auto before = sh("true");
  ASSERT_TRUE(before.ok()) << before.error().message();
  const pid_t killed = spawner_pid();
  ASSERT_GT(killed, 0);
  ASSERT_EQ(::kill(killed, SIGKILL), 0);
  // No call comes to find it gone: it is reaped all the same. The bound is only the fault's.
  const auto bound = std::chrono::steady_clock::now() + 60s;
  while (parent_of(killed) == ::getpid() && std::chrono::steady_clock::now() < bound) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_NE(parent_of(killed), ::getpid()) << "the killed spawner is left a zombie";
  auto again = sh("echo again");
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_EQ(again->stdout_text, "again\n");
}

// How the process that started children ends from inside: out of main, or on a fatal error.
// The signals from outside are the black-box tests' to send.
enum class OwnerEnd { exit, abort, uncaught_exception };

// Runs in the copy of the binary that a death test starts: a child that leaves a process in its
// group and one in a session of its own, and then the end asked for while all three run.
[[noreturn]] void start_children_then_end(const fs::path& dir, OwnerEnd how) {
  ChildSpec spec = sh_child(
      "sleep 300 & echo $! > \"$0/group\"; setsid sleep 300 & echo $! > \"$0/session\"; "
      "echo $$ > \"$0/child\"; wait");
  spec.args.push_back(dir.string());
  auto started = SpawnerSupervisor().start(spec);
  if (!started.ok()) std::_Exit(90);
  // Left running and reachable (no leak to report at exit): the end of the process must end
  // it, not the drop of its Child.
  [[maybe_unused]] static Child* const left_running = new Child(std::move(started).value());
  for (const char* name : {"group", "session", "child"}) {
    if (read_pid(dir / name) <= 0) std::_Exit(91);
  }
  switch (how) {
    case OwnerEnd::exit:
      std::exit(0);
    case OwnerEnd::abort:
      std::abort();
    case OwnerEnd::uncaught_exception:
      std::thread([] { throw std::runtime_error("fatal"); }).join();
  }
  std::_Exit(92);
}

constexpr char kOwnerFolder[] = "CORVANE_TEST_OWNER_FOLDER";

TEST(ChildDeathTest, EveryEndOfTheProcessEndsWhatItStarted) {
  // A fresh copy of the binary, started as the sidecar is: its main forks a spawner of its own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The copy runs this body again; the folder of the first run reaches it in the environment.
  TempDir mine;
  const char* given = std::getenv(kOwnerFolder);
  const fs::path root = given != nullptr ? fs::path(given) : mine.path();
  if (given == nullptr) ::setenv(kOwnerFolder, root.c_str(), 1);
  struct Case {
    const char* name;
    OwnerEnd how;
    std::function<bool(int)> ended;
  };
  for (const Case& c : {Case{"exit", OwnerEnd::exit, testing::ExitedWithCode(0)},
                        Case{"abort", OwnerEnd::abort, testing::KilledBySignal(SIGABRT)},
                        Case{"uncaught exception", OwnerEnd::uncaught_exception,
                             testing::KilledBySignal(SIGABRT)}}) {
    SCOPED_TRACE(c.name);
    const fs::path dir = root / c.name;
    fs::create_directories(dir);
    EXPECT_EXIT(start_children_then_end(dir, c.how), c.ended, "");
    for (const char* name : {"child", "group", "session"}) {
      pid_t pid = read_pid(dir / name);
      ASSERT_GT(pid, 0) << name;
      EXPECT_TRUE(group_ends_within(pid, 2s) && !running(pid)) << name << " outlived the process";
    }
  }
  ::unsetenv(kOwnerFolder);
}

}  // namespace
}  // namespace infra::process

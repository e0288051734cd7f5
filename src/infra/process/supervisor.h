#pragma once
// ProcessSupervisor: the one way the sidecar starts outside programs. run_tracked runs one to
// completion with a time-out and hands back everything it wrote; start gives a long-lived
// child whose standard streams the caller uses while it runs (a model pull, an MCP server
// over stdio). Holds no state; calls are independent.
//
// Every child inherits nothing and outlives nothing: it gets only its standard streams 0-2
// (every other descriptor of the sidecar, sockets and listeners among them, is closed before
// exec), every signal at its default and none blocked, and leads a process group of its own.
// The spawner process starts it under a reaper of its own (spawner.h), so a process that starts
// children starts the spawner first, in main; when the sidecar ends, however it ends, the
// spawner ends every child still running, what it started, and what left its group. The
// processes a child's descendants leave without a parent are reaped while it runs, as init
// would reap them. A child that ends here takes along what it left behind: its pid, its group
// and every process that was left without a parent in its tree, with their groups.

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "infra/fs/unique_fd.h"
#include "infra/process/capture.h"
#include "infra/process/spawner.h"
#include "infra/result.h"
#include "infra/stop_link.h"

namespace infra::process {

// The outcome of one run that started.
struct SpawnResult {
  // Standard output, invalid UTF-8 replaced by U+FFFD: whole, or its tail, as the run's
  // OutputKeep asked.
  std::string stdout_text;
  std::string stderr_text;  // standard error, kept and decoded the same way
  // stdout_text then stderr_text, cut to its last 8,000 bytes at a character boundary.
  std::string output_tail;
  std::optional<std::string> error;  // absent on success
  std::optional<int> exit_code;      // absent when a signal ended the child or it timed out
  bool success = false;              // exited with code 0
};

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

inline constexpr char kProcessTimedOut[] = "process timed out";
inline constexpr char kProcessCancelled[] = "process cancelled";
// What a run whose output passes its cap fails with, before "exceeds N MiB".
inline constexpr char kProcessOutput[] = "process output";

// How one standard stream of a long-lived child is connected.
enum class Stdio {
  pipe,     // a pipe whose other end the caller holds
  null,     // the null device
  inherit,  // the sidecar's own stream
};

// What a child's group gets when the sidecar dies, so that none runs on without it.
enum class ParentDeath {
  kill,       // SIGKILL
  // SIGTERM, and SIGKILL kSidecarGoneGrace later: for a program that tidies up on it (git
  // removes its lock files)
  terminate,
};

// A long-lived child to start. Its stop token alone has no default, so every builder names it
// (`ChildSpec{.cancel = ...}`, the rest set after or left empty).
struct ChildSpec {
  std::string program{};  // a path, or a name looked up on the search path; no shell
  std::vector<std::string> args{};
  std::optional<std::string> cwd{};  // else the sidecar's own
  EnvPairs env{};                    // laid over the inherited environment; a later pair wins
  Stdio in = Stdio::null;
  Stdio out = Stdio::pipe;
  Stdio err = Stdio::pipe;
  // Counted from the start: once it passes, the next read, write or wait kills the child.
  std::optional<std::chrono::milliseconds> timeout{};
  // When it fires, a read, write or wait under way kills the child.
  RequiredStop cancel;
  ParentDeath on_parent_death = ParentDeath::kill;
};

// What became of a write to a child's standard input.
enum class Written {
  all,
  // Nothing more reaches the child: it closed its standard input or has exited. What part of
  // the bytes went before is lost with it.
  input_closed,
};

// How a long-lived child ended.
struct ChildExit {
  std::optional<int> exit_code;  // absent when a signal ended it
  bool timed_out = false;        // killed because the time-out passed
  bool cancelled = false;        // killed because the stop token fired
  bool success() const { return exit_code == 0; }
};

// A started child. Reads, writes and the wait block the calling thread; one thread uses a
// Child at a time. Dropping a Child that was not waited for kills its group and reaps it, so no
// child outlives its owner unwatched.
class Child {
 public:
  enum class Stream { out, err };

  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;
  ~Child();

  int pid() const;

  // The caller's ends of the piped streams (invalid unless that stream is a pipe). The
  // caller may take one over, e.g. to close standard input.
  fs::UniqueFd& stdin_pipe();
  fs::UniqueFd& stdout_pipe();
  fs::UniqueFd& stderr_pipe();

  // The next bytes the child wrote on the stream (at most `max`), or none at its end, which
  // is also when the child itself has exited and the pipe holds nothing more (a process it
  // left behind may keep the pipe open). When
  // the time-out passes or the token fires first, the child is killed and the read fails
  // with Internal kProcessTimedOut or kProcessCancelled; a failed read of the pipe with
  // "process wait failed: {reason}".
  Result<std::optional<std::string>> read(Stream stream, std::size_t max = 64 * 1024);

  // Writes all of `bytes` to standard input, under the same rules as read. A child that has
  // closed its standard input, or exited, gives Written::input_closed, never a SIGPIPE in the
  // sidecar; a caller that closed the pipe itself fails with "process wait failed: {reason}".
  Result<Written> write(std::string_view bytes);

  // Waits for the child to exit, kills what it left and reaps it; on time-out or cancel it is
  // killed first. Fails with "process wait failed: {reason}" when waiting fails, with
  // kSpawnerGone when the child went with its spawner.
  Result<ChildExit> wait();

  // Kills the child and everything it left now; wait() still reaps it.
  void kill();

  // Replaces the time-out with a point in time (none: no limit). Once it passes, the next
  // read, write or wait kills the child as the time-out does.
  void set_deadline(std::optional<std::chrono::steady_clock::time_point> deadline);

  // Ends the child for good: closes its standard input and waits up to `grace` for it to exit;
  // when it has not, sends SIGTERM to it, its group and what it left, which have kTermGrace to
  // exit (also after the child itself has); then kills what is left, so nothing it started is
  // left running, and reaps it. The stop token counts through both waits. `timed_out` tells
  // that the first grace passed. Fails with kSpawnerGone when the child went with its spawner.
  Result<ChildExit> end(std::chrono::milliseconds grace);

  struct State;

 private:
  friend class ProcessSupervisor;
  explicit Child(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

class ProcessSupervisor {
 public:
  static constexpr std::size_t kOutputTailBytes = kTailBytes;

  static std::shared_ptr<ProcessSupervisor> create() { return std::make_shared<ProcessSupervisor>(); }

  // Runs `program` (a path, or a name looked up on the search path; no shell) with `args`,
  // standard input from /dev/null, both output streams read to their end concurrently and
  // kept as `keep` says (only that much is ever held), in
  // `cwd` when given, with `env` laid over the inherited environment (a later pair wins).
  // The child leads a process group of its own. Blocks the calling work thread until the
  // child itself has exited, `timeout` has passed, or `cancel` fires. At the exit what it left
  // is killed (a process it left behind may hold the pipes open for good) and the pipes give
  // what they hold then, without waiting for their end.
  //
  // On time-out the whole process group is killed and the result carries "process timed
  // out" with empty texts. When `cancel` fires the group is killed too and the call fails
  // with Internal "process cancelled". When a stream kept whole passes its cap, the group is
  // killed and the call fails with Internal "process output exceeds N MiB".
  // Fails with Internal "failed to spawn {program}: {reason}" when the child cannot start
  // (a program, argument, folder or environment text holding a NUL is refused this way),
  // kSpawnerGone ("spawner gone: {reason}") when no spawner can be had or the child went with
  // its spawner, and "process wait failed: {reason}" when waiting or reading fails.
  Result<SpawnResult> run_tracked(const std::string& program, const std::vector<std::string>& args,
                                  const std::optional<std::string>& cwd, const EnvPairs& env,
                                  const OutputKeep& keep, std::chrono::milliseconds timeout,
                                  std::stop_token cancel,
                                  ParentDeath on_parent_death = ParentDeath::kill) const;

  // Starts a long-lived child. Fails with Internal holding the operating system's reason
  // alone (callers word their own start failure), or kSpawnerGone.
  Result<Child> start(const ChildSpec& spec) const;
};

}  // namespace infra::process

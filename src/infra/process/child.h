#pragma once
// Child: one started program whose standard streams its caller uses while it runs (a model
// pull, an MCP server over stdio), and start_child, which starts one through the spawner.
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
#include <string>
#include <string_view>

#include "infra/fs/unique_fd.h"
#include "infra/process/launch.h"
#include "infra/process/process_end.h"
#include "infra/result.h"

namespace infra::process {

// What became of a write to a child's standard input.
enum class Written {
  all,
  // Nothing more reaches the child: it closed its standard input or has exited. What part of
  // the bytes went before is lost with it.
  input_closed,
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

  // read, for a child that is asked on its standard input and answers on `stream`: it also
  // gives none once the stream holds nothing and no reader is left on the child's input (the
  // child closed it, or has exited), since a child that reads no more questions is done
  // answering. What it wrote before is read first.
  Result<std::optional<std::string>> read_answer(Stream stream, std::size_t max = 64 * 1024);

  // Ok while the spawner that started the child stands; kSpawnerGone once the child went with
  // it (spawner_standing in spawner.h): what a caller says when the child's streams ended.
  Status spawner_standing() const;

  // Writes all of `bytes` to standard input, under the same rules as read. A child that has
  // closed its standard input, or exited, gives Written::input_closed, never a SIGPIPE in the
  // sidecar; a caller that closed the pipe itself fails with "process wait failed: {reason}".
  Result<Written> write(std::string_view bytes);

  // Waits for the child to exit, kills what it left and reaps it; on time-out or cancel it is
  // killed first. Its end is Exited, Signalled, or TimedOut when the time-out passed here or in
  // an earlier read or write; a later call gives the same end. Fails with Internal
  // kProcessCancelled when the stop token ended it, "process wait failed: {reason}" when
  // waiting fails, kSpawnerGone when the child went with its spawner.
  Result<ProcessEnd> wait();

  // Kills the child and everything it left now; wait() still reaps it.
  void kill();

  // Replaces the time-out with a point in time (none: no limit). Once it passes, the next
  // read, write or wait kills the child as the time-out does.
  void set_deadline(std::optional<std::chrono::steady_clock::time_point> deadline);

  // Ends the child for good: closes its standard input and waits up to `grace` for it to exit;
  // when it has not, sends SIGTERM to it, its group and what it left, which have kTermGrace to
  // exit (also after the child itself has); then kills what is left, so nothing it started is
  // left running, and reaps it. The stop token counts through both waits. The end is TimedOut
  // when the first grace passed, else as wait() gives it; fails as wait() does.
  Result<ProcessEnd> end(std::chrono::milliseconds grace);

  // For a caller that waits on the child's pipes itself (tracked_run.h) and polls these beside
  // them: readable once the child itself has exited, and once its stop token has fired (-1 for
  // a token that cannot). The time-out's point, when it has one.
  int exit_fd() const;
  int stop_fd() const;
  std::optional<std::chrono::steady_clock::time_point> deadline() const;

  struct State;

 private:
  friend Result<Child> start_child(const ChildSpec& spec);
  explicit Child(std::unique_ptr<State> state);
  Result<std::optional<std::string>> read_until(Stream stream, std::size_t max, bool until_input_closed);
  std::unique_ptr<State> state_;
};

// Starts a long-lived child. Fails with Internal holding the operating system's reason
// alone (callers word their own start failure), or kSpawnerGone.
Result<Child> start_child(const ChildSpec& spec);

}  // namespace infra::process

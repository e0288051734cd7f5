#pragma once
// The spawner: a small process that forks every child of the sidecar and outlives it, so that
// something is left to end the children however the sidecar ends (exit, a signal, SIGKILL, a
// crash). It is forked first thing in main, before any thread exists: a copy of the process as
// it stands then, single-threaded, that runs its own loop and nothing else of the sidecar. It
// leads a process group of its own (a signal to the sidecar's group spares it) and holds none of
// the sidecar's listeners, files or locks, which do not exist yet when it is forked.
//
// Every child it starts leads a process group of its own and gets a parent-death signal. The
// spawner is a child subreaper, and so is every child: what a child's descendants leave behind
// (a process whose parent ended, one that left its group with setsid among them) stays in that
// child's tree while the child runs, and comes to the spawner once the child has ended. The
// spawner kills whatever comes to it so: nothing outlives the child that started it.
//
// The sidecar asks for a child and, once the child has ended, asks for it to be reaped. Until
// then the child's pid, and its process group id, cannot be reused, so the sidecar signals them
// itself. When the sidecar is gone the spawner reads the end of its socket: it sends each child
// still running the signal the child asked for (SIGKILL, or SIGTERM for a program that tidies up
// on it), SIGKILL to the groups of those still there after kSidecarGoneGrace, kills everything
// they left, and exits, within two seconds.

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include "infra/result.h"

namespace infra::process {

// How long a child that asked for SIGTERM when the sidecar dies may take to exit on it.
inline constexpr std::chrono::milliseconds kSidecarGoneGrace{1000};

// Forks the spawner and makes this process its only client. Call it first in main, before any
// thread exists, once. Fails when the process has a second thread already (its copy could hold
// a lock another thread held), when a spawner was started before, or with the system's reason.
Status start_spawner();

// A child to start, prepared: nothing is looked up or checked any more.
struct SpawnRequest {
  std::string path;                // the program's resolved path
  std::vector<std::string> argv;   // argv[0] first
  std::vector<std::string> envp;   // "NAME=value", the whole environment
  std::optional<std::string> cwd;  // else the folder the process started in
  int stdio[3] = {-1, -1, -1};     // descriptors that become 0, 1 and 2 (borrowed, left open)
  int parent_death_signal = SIGKILL;  // SIGKILL or SIGTERM: what the child gets when the sidecar dies
};

// Starts the child and gives its pid. Blocks until it has started (exec done) or failed; starts
// are served one at a time. Fails with Internal holding the reason of the step that failed,
// "no spawner" when none was started, "a copy of the process cannot start children" in a
// process forked from the one that started it.
Result<pid_t> spawn(const SpawnRequest& request);

// Reaps a child `spawn` gave that has exited or was sent SIGKILL (the call waits for its end),
// and gives its wait status. The pid is free for reuse afterwards. What the child left behind
// is killed after the answer.
Result<int> reap(pid_t pid);

}  // namespace infra::process

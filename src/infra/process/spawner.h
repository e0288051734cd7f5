#pragma once
// The spawner: a small process that forks every child of the sidecar and outlives it, so that
// something is left to end the children however the sidecar ends (exit, a signal, SIGKILL, a
// crash). It is forked first thing in main, before any thread exists: a copy of the process as
// it stands then, single-threaded, that runs its own loop and nothing else of the sidecar. It
// leads a process group of its own (a signal to the sidecar's group spares it) and holds none of
// the sidecar's listeners, files or locks, which do not exist yet when it is forked. A spawner
// that dies is started again at the next start of a program, by an exec of this same binary
// (start_spawner then turns that process into the spawner before main goes on).
//
// Each child is a small reaper process, forked by the spawner, with the program as its only
// child of its own. The program leads a process group of its own and starts with every signal
// at its default and none blocked. The reaper is a child subreaper: a process that the
// program's descendants leave without a parent (a background job, one that left its group with
// setsid) comes to it, and is reaped as init would reap it, so no zombie piles up under the
// program. When the program has exited the reaper kills what is left of its tree (its group and
// every process that came to the reaper, with their groups), then exits as the program did (its
// exit code, or a signal). Asked to end with SIGTERM, the reaper passes it on to the program,
// the program's group and every process that came to it (and their groups), and gives them
// kTermGrace to exit, also after the program itself has; then it kills what is left. SIGKILL
// to the reaper ends it at once: the program gets its parent-death signal, and whatever is
// left comes to the spawner, which kills it once the reaper is reaped.
//
// The sidecar asks for a child and, once the reaper has exited, asks for it to be reaped. Until
// then the reaper's pid cannot be reused, and the sidecar signals it itself. When the sidecar
// is gone the spawner reads the end of its socket: it sends each reaper the signal its child
// asked for (SIGKILL, or SIGTERM for a program that tidies up on it), SIGKILL to those still
// there after kSidecarGoneGrace, kills everything they left, and exits, within two seconds.
// When the spawner alone dies, each reaper ends its tree the same way and exits.

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "infra/process/grace.h"
#include "infra/result.h"

namespace infra::process {

// What a start or a reap fails with when no spawner can be had, or when the one that started
// the child has gone (and the child with it); the reason follows.
inline constexpr char kSpawnerGone[] = "spawner gone: ";

// Whether `error` is one of kSpawnerGone: the sidecar's side could not start or keep the child,
// whatever the program is.
bool spawner_gone(const AppError& error);

// Forks the spawner and makes this process its only client, then starts the thread that reaps a
// spawner that dies between calls (ended and joined when the process exits). Call it first in
// main, before any thread exists, once.
// Fails when the process has a second thread already (its copy could hold a lock another thread
// held), when a spawner was started before, or with the system's reason.
// In a process that this binary exec'd as a spawner again, it becomes that spawner and never
// returns.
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

// A child that started.
struct Spawned {
  pid_t reaper = -1;             // what the sidecar signals, watches for its exit and reaps
  pid_t program = -1;            // the program's own pid, which leads its process group
  std::uint64_t generation = 0;  // the spawner that started it
};

// Starts the child. Blocks until the program has started (exec done) or failed; starts are
// served one at a time. A spawner that has gone is started again first (and a start that it
// never read is sent to the new one). Fails with Internal holding the reason of the step that
// failed, kSpawnerGone when no spawner can be had, "no spawner" when none was started, "a copy
// of the process cannot start children" in a process forked from the one that started it.
Result<Spawned> spawn(const SpawnRequest& request);

// Whether the spawner that started `child` stands: ok while it does, kSpawnerGone once it has
// gone, and the child with it. A spawner that died is seen here before anything of its
// children's end can be (their output ending, their input closing), so a caller that sees a
// child's streams end tells the child's own end from the spawner's this way. A spawner found
// dead is reaped, as one that dies between calls is at once by a thread of this process, and
// the next start starts another.
Status spawner_standing(const Spawned& child);

// Reaps a child's reaper that has exited or was sent SIGKILL (the call waits for its end), and
// gives its wait status: the program's exit code, or a signal. Its pid is free for reuse
// afterwards. What the child left behind is killed after the answer. Fails with kSpawnerGone
// when the spawner that started the child has gone.
Result<int> reap(const Spawned& child);

}  // namespace infra::process

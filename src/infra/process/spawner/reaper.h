#pragma once
// A reaper: one per child, between the spawner and the program (see infra/process/spawner.h).
//
// A reaper shares the spawner's memory (it is cloned, not forked: nothing is copied, so a start
// costs about what it did without it) and runs beside the spawner. So it leaves alone all that
// the spawner's thread owns: errno and the rest of its thread-local storage, the heap, the
// sanitizers' bookkeeping. Once it has told the spawner how the start went, it makes its system
// calls directly and keeps everything on its own stack, which the spawner frees once the
// reaper is reaped. Until then the spawner waits for its word and touches nothing.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "infra/process/spawner/launch_plan.h"

namespace infra::process::spawner {

// The whole end after the sidecar or the spawner is gone stays within two seconds.
inline constexpr std::chrono::milliseconds kEndLimit{1900};

// The stack a reaper runs on, which the spawner allocates and frees once it has reaped it.
inline constexpr std::size_t kReaperStackBytes = 64 * 1024;

// What a reaper tells the spawner once its program has started, or failed to.
struct Started {
  std::int32_t program;
  std::int32_t error;
};

// What the spawner hands a reaper it clones; read before the reaper reports.
struct ReaperStart {
  LaunchPlan* plan = nullptr;
  char* program_stack = nullptr;  // top of the stack the program runs on until its exec
  int report = -1;                // the pipe the Started record goes to, then closed
  pid_t spawner = -1;
};

// The reaper's body, cloned by the spawner with CLONE_VM | SIGCHLD, with `arg` its
// ReaperStart: starts the program (launch_program), closes every descriptor but `report`,
// writes one Started record to it, and when the program started watches over its tree until
// it has exited; then exits as the program did (its exit code, or killed). SIGTERM to the
// reaper passes on to the tree with kTermGrace; the spawner's death ends the tree as the
// spawner would have, within kEndLimit. It never returns.
int reaper_main(void* arg);

}  // namespace infra::process::spawner

#pragma once
// A program between its clone and its exec: everything it needs, prepared beforehand, and the
// code that runs it. The program shares its reaper's memory until it calls exec, so it may only
// make system calls on what the plan holds.

#include <signal.h>
#include <sys/types.h>

namespace infra::process::spawner {

struct LaunchPlan {
  const char* path = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const char* cwd = nullptr;   // null: the spawner's own, the folder the process started in
  int stdio[3] = {-1, -1, -1};  // what becomes 0, 1 and 2
  int death_signal = SIGKILL;
  pid_t parent = -1;
  int error = 0;  // set by the program when a step fails; it then exits
};

// The program's body, cloned with CLONE_VM | CLONE_VFORK onto a stack of its own, with `arg`
// its LaunchPlan, every signal blocked (as its reaper has them). It starts the program with
// every signal at its default and none blocked, in a process group of its own, with the plan's
// 0-2 and no other descriptor, the plan's parent-death signal, and the plan's folder; or sets
// the plan's error and exits 127. It never returns.
int launch_program(void* arg);

}  // namespace infra::process::spawner

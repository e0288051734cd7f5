#pragma once
// The spawner's own children: the kernel's list of them, and how the spawner signals and
// checks one. For the spawner's thread; a reaper has its own, without libc.

#include <sys/types.h>

#include <string>
#include <vector>

#include "infra/fs/unique_fd.h"

namespace infra::process::spawner {

// The kernel's list of a process's children, opened once: each read from its start lists them
// anew, so a sweep after every reap costs one system call, not a walk of /proc.
class ChildList {
 public:
  // The list of `self`, the calling process.
  explicit ChildList(pid_t self);

  // The pids of the children now; empty when /proc cannot say.
  std::vector<pid_t> read();

 private:
  fs::UniqueFd fd_;
  std::string text_;  // kept: its room is reused by the next read
};

// `sig` to a child of the calling process and, when it leads one, its group. An unreaped
// child's pid and group id are its own still.
void signal_with_group(pid_t pid, int sig);
void kill_with_group(pid_t pid);

// Whether the calling process's child `pid` has exited; it stays unreaped.
bool exited(pid_t pid);

}  // namespace infra::process::spawner

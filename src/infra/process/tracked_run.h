#pragma once
// run_tracked: one program run to its end with a time-out, both output streams read as they
// fill and kept as its caller asks, and how it ended as a typed value.

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "infra/process/capture.h"
#include "infra/process/launch.h"
#include "infra/process/process_end.h"
#include "infra/result.h"

namespace infra::process {

// What one run gave: how it ended, and what it wrote.
struct SpawnResult {
  ProcessEnd end;
  // Standard output, invalid UTF-8 replaced by U+FFFD: whole, or its tail, as the run's
  // OutputKeep asked. Empty unless end.ran(), and on TimedOut.
  std::string stdout_text{};
  std::string stderr_text{};  // standard error, kept and decoded the same way
  // stdout_text then stderr_text, cut to its last kTailBytes at a character boundary.
  std::string output_tail{};
};

// Runs `program` (a path, or a name looked up on the search path; no shell) with `args`,
// standard input from /dev/null, both output streams read to their end concurrently and
// kept as `keep` says (only that much is ever held), in `cwd` when given, with `env` laid over
// the inherited environment (a later pair wins). The child leads a process group of its own.
// Blocks the calling work thread until the child itself has exited, `timeout` has passed, or
// `cancel` fires. At the exit what it left is killed (a process it left behind may hold the
// pipes open for good) and the pipes give what they hold then, without waiting for their end.
//
// The end is Exited or Signalled with what it wrote; TimedOut when `timeout` passed (the whole
// group is killed, what it wrote discarded); OutputOver when a stream kept whole passed its cap
// (the group is killed); NotStarted with the system's reason when it could not start (a
// program, argument, folder or environment text holding a NUL among them). When `cancel` fires
// the group is killed and the call fails with Internal kProcessCancelled; it fails with
// kSpawnerGone ("spawner gone: {reason}") when no spawner can be had or the child went with
// its spawner, and "process wait failed: {reason}" when waiting or reading fails.
Result<SpawnResult> run_tracked(const std::string& program, const std::vector<std::string>& args,
                                const std::optional<std::string>& cwd, const EnvPairs& env,
                                const OutputKeep& keep, std::chrono::milliseconds timeout,
                                std::stop_token cancel, ParentDeath on_parent_death);

}  // namespace infra::process

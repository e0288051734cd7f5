#pragma once
// ProcessSupervisor: runs one outside program to completion as a child process, with a
// time-out, and hands back everything it wrote. Holds no state; calls are independent.

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "infra/result.h"

namespace infra::process {

// The outcome of one run that started.
struct SpawnResult {
  std::string stdout_text;  // standard output, invalid UTF-8 replaced by U+FFFD
  std::string stderr_text;  // standard error, decoded the same way
  // stdout_text then stderr_text, cut to its last 8,000 bytes at a character boundary.
  std::string output_tail;
  std::optional<std::string> error;  // absent on success
  std::optional<int> exit_code;      // absent when a signal ended the child or it timed out
  bool success = false;              // exited with code 0
};

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

class ProcessSupervisor {
 public:
  static constexpr std::size_t kOutputTailBytes = 8000;

  static std::shared_ptr<ProcessSupervisor> create() { return std::make_shared<ProcessSupervisor>(); }

  // Runs `program` (a path, or a name looked up on the search path; no shell) with `args`,
  // standard input from /dev/null, both output streams read to their end concurrently, in
  // `cwd` when given, with `env` laid over the inherited environment (a later pair wins).
  // The child leads a process group of its own. Blocks the calling work thread until the
  // child has exited and both streams have ended, `timeout` has passed, or `cancel` fires.
  //
  // On time-out the whole process group is killed and the result carries "process timed
  // out" with empty texts. When `cancel` fires the group is killed too and the call fails
  // with Internal "process cancelled". After a normal exit nothing is killed.
  // Fails with Internal "failed to spawn {program}: {reason}" when the child cannot start
  // (a program, argument, folder or environment text holding a NUL is refused this way) and "process wait failed: {reason}" when waiting or reading fails.
  Result<SpawnResult> run_tracked(const std::string& program, const std::vector<std::string>& args,
                                  const std::optional<std::string>& cwd, const EnvPairs& env,
                                  std::chrono::milliseconds timeout,
                                  std::stop_token cancel = {}) const;
};

}  // namespace infra::process

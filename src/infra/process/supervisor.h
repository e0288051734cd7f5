#pragma once
// ProcessSupervisor: the one way the sidecar starts outside programs, as an interface that its
// callers take by reference, so that a test can put a fake in its place. run_tracked runs one to
// completion with a time-out and hands back what it wrote and how it ended (tracked_run.h);
// start gives a long-lived child whose standard streams the caller uses while it runs
// (child.h). SpawnerSupervisor starts them for real, through the spawner; it holds no state, so
// calls are independent.

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "infra/process/capture.h"
#include "infra/process/child.h"
#include "infra/process/launch.h"
#include "infra/process/process_end.h"
#include "infra/process/tracked_run.h"
#include "infra/result.h"

namespace infra::process {

class ProcessSupervisor {
 public:
  static constexpr std::size_t kOutputTailBytes = kTailBytes;

  virtual ~ProcessSupervisor() = default;

  // One program run to its end, under the rules of the free run_tracked (tracked_run.h).
  virtual Result<SpawnResult> run_tracked(const std::string& program, const std::vector<std::string>& args,
                                          const std::optional<std::string>& cwd, const EnvPairs& env,
                                          const OutputKeep& keep, std::chrono::milliseconds timeout,
                                          std::stop_token cancel,
                                          ParentDeath on_parent_death = ParentDeath::kill) const = 0;

  // A long-lived child, under the rules of start_child (child.h).
  virtual Result<Child> start(const ChildSpec& spec) const = 0;
};

// The supervisor of the sidecar itself: every child through the spawner.
class SpawnerSupervisor final : public ProcessSupervisor {
 public:
  Result<SpawnResult> run_tracked(const std::string& program, const std::vector<std::string>& args,
                                  const std::optional<std::string>& cwd, const EnvPairs& env,
                                  const OutputKeep& keep, std::chrono::milliseconds timeout,
                                  std::stop_token cancel,
                                  ParentDeath on_parent_death = ParentDeath::kill) const override;
  Result<Child> start(const ChildSpec& spec) const override;
};

}  // namespace infra::process

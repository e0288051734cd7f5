#include "infra/process/supervisor.h"

namespace infra::process {

Result<SpawnResult> SpawnerSupervisor::run_tracked(const std::string& program,
                                                   const std::vector<std::string>& args,
                                                   const std::optional<std::string>& cwd,
                                                   const EnvPairs& env, const OutputKeep& keep,
                                                   std::chrono::milliseconds timeout,
                                                   std::stop_token cancel,
                                                   ParentDeath on_parent_death) const {
  return process::run_tracked(program, args, cwd, env, keep, timeout, std::move(cancel), on_parent_death);
}

Result<Child> SpawnerSupervisor::start(const ChildSpec& spec) const { return start_child(spec); }

}  // namespace infra::process

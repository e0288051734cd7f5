/*
 * Records what would have been started and starts nothing. Both run_tracked and start append the
 * program followed by its arguments to one list under the mutex, so calls from several threads are
 * safe to mix; run_tracked then returns the preset answer and start an error.
 */
#include "support/fake_supervisor.h"

namespace test_support {

infra::Result<infra::process::SpawnResult> FakeSupervisor::run_tracked(
    const std::string& program, const std::vector<std::string>& args, const std::optional<std::string>&,
    const infra::process::EnvPairs&, const infra::process::OutputKeep&, std::chrono::milliseconds,
    std::stop_token, infra::process::ParentDeath) const {
  // For "sh" with {"-c", "x"} the entry is {"sh", "-c", "x"}; the folder, environment and timeout
  // are not recorded.
  std::vector<std::string> run{program};
  run.insert(run.end(), args.begin(), args.end());
  infra::MutexLock lock(mutex_);
  runs_.push_back(std::move(run));
  return answer_;
}

infra::Result<infra::process::Child> FakeSupervisor::start(const infra::process::ChildSpec& spec) const {
  std::vector<std::string> run{spec.program};
  run.insert(run.end(), spec.args.begin(), spec.args.end());
  {
    infra::MutexLock lock(mutex_);
    runs_.push_back(std::move(run));
  }
  return infra::AppError::internal("no child in a fake");
}

std::vector<std::vector<std::string>> FakeSupervisor::runs() const {
  // Returns a copy made under the lock, so the test can read it while other threads still add
  // runs.
  infra::MutexLock lock(mutex_);
  return runs_;
}

}  // namespace test_support

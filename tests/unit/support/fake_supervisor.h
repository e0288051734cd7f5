#pragma once
// A ProcessSupervisor that starts nothing: each run_tracked ends as the test said, and the
// runs asked for are kept for the test to look at.

#include <string>
#include <vector>

#include "infra/mutex.h"
#include "infra/process/supervisor.h"

namespace test_support {

class FakeSupervisor final : public infra::process::ProcessSupervisor {
 public:
  // What every run gives, until the test changes it.
  explicit FakeSupervisor(infra::Result<infra::process::SpawnResult> answer) : answer_(std::move(answer)) {}

  infra::Result<infra::process::SpawnResult> run_tracked(
      const std::string& program, const std::vector<std::string>& args,
      const std::optional<std::string>& cwd, const infra::process::EnvPairs& env,
      const infra::process::OutputKeep& keep, std::chrono::milliseconds timeout,
      std::stop_token cancel,
      infra::process::ParentDeath on_parent_death = infra::process::ParentDeath::kill) const override;

  // Fails with Internal "no child in a fake" (the reason a start failure carries).
  infra::Result<infra::process::Child> start(const infra::process::ChildSpec& spec) const override;

  // The program and arguments of each run and start asked for, in order.
  std::vector<std::vector<std::string>> runs() const;

 private:
  infra::Result<infra::process::SpawnResult> answer_;
  mutable infra::Mutex mutex_;
  mutable std::vector<std::vector<std::string>> runs_ GUARDED_BY(mutex_);
};

}  // namespace test_support

#pragma once
// RegistryRunner: the engine's CommandRunner over the command registry, so a tool step runs a
// command exactly as /rpc does.

#include <string_view>

#include <nlohmann/json.hpp>

#include "app/registry.h"
#include "feature/app_context.h"
#include "feature/workflow/command_runner.h"

namespace app {

class RegistryRunner final : public feature::workflow::CommandRunner {
 public:
  // Both must outlive the runner.
  RegistryRunner(const CommandRegistry& registry, const feature::AppContext& app)
      : registry_(registry), app_(app) {}

  infra::Result<nlohmann::json> run(std::string_view method, const nlohmann::json& params,
                                    const infra::CallContext& call) const override;

 private:
  const CommandRegistry& registry_;
  const feature::AppContext& app_;
};

}  // namespace app

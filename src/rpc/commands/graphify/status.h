#pragma once
// graphify.status: whether graphify can be started, and which program that would be.

#include "rpc/commands/command.h"

namespace rpc::commands::graphify {

// No params -> {"ready", "bin": the program or null}
class GraphifyStatusCommand final : public Command {
 public:
  std::string_view method() const override { return "graphify.status"; }
  bool waits_outside() const override { return true; }  // availability probes
  infra::Result<nlohmann::json> execute(const nlohmann::json& params,
                                        const feature::AppContext& context,
                                        const CallContext& call) const override;
};

}  // namespace rpc::commands::graphify

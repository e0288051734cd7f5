#pragma once
// ollama.stop: ends the local Ollama server by process name.

#include "rpc/commands/command.h"

namespace rpc::commands::ollama {

class OllamaStopCommand final : public Command {
 public:
  std::string_view method() const override { return "ollama.stop"; }
  bool waits_outside() const override { return true; }  // pkill
  // Ignores `params`; answers {"stopped": bool} and never fails.
  infra::Result<nlohmann::json> execute(const nlohmann::json& params,
                                        const feature::AppContext& context,
                                        const CallContext& call) const override;
};

}  // namespace rpc::commands::ollama

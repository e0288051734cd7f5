#pragma once
// ollama.unload_model: asks the running local server to drop one model from memory.

#include "infra/codec/record.h"
#include "rpc/commands/command.h"

namespace rpc::commands::ollama {

struct UnloadParams {
  std::string model;
  static const infra::codec::Record<UnloadParams>& record();
};

class OllamaUnloadModelCommand final : public Command {
 public:
  std::string_view method() const override { return "ollama.unload_model"; }
  // Answers {"ok": true}; a blank model is InvalidParams, a failed unload its Internal error.
  infra::Result<nlohmann::json> execute(const nlohmann::json& params,
                                        const infra::AppContext& context,
                                        const CallContext& call) const override;
};

}  // namespace rpc::commands::ollama

#pragma once
// ollama.unload_model: asks the running local server to drop one model from memory.

#include "infra/codec/record_fwd.h"
#include "rpc/commands/params_command.h"
#include "rpc/commands/results.h"

namespace rpc::commands::ollama {

struct UnloadParams {
  std::string model;
  static const infra::codec::Record<UnloadParams>& record();
};

using Unloaded = OneMember<"ok", bool>;

class OllamaUnloadModelCommand final : public ParamsCommand<UnloadParams, Unloaded> {
 public:
  std::string_view method() const override { return "ollama.unload_model"; }
  Runs runs() const override { return Runs::elastic_pool; }  // the local server

 protected:
  ParamsRule rule() const override { return {.prefix = "invalid unload params: "}; }
  // Answers {"ok": true}; a blank model is InvalidParams, a failed unload its Internal error.
  infra::Result<Unloaded> run(UnloadParams p, const feature::AppContext& context,
                              const CallContext& call) const override;
};

}  // namespace rpc::commands::ollama

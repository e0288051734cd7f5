#include "rpc/commands/ollama/unload_model.h"

#include "feature/llm/unload.h"

namespace rpc::commands::ollama {

namespace codec = infra::codec;

namespace {

struct Unloaded {
  bool ok = true;
  static const codec::Record<Unloaded>& record() {
    static const codec::Record<Unloaded> r{"Unloaded", {codec::required("ok", &Unloaded::ok)}};
    return r;
  }
};

}  // namespace

const codec::Record<UnloadParams>& UnloadParams::record() {
  static const codec::Record<UnloadParams> r{"UnloadParams",
                                             {codec::required("model", &UnloadParams::model)}};
  return r;
}

infra::Result<nlohmann::json> OllamaUnloadModelCommand::run(UnloadParams p,
                                                            const feature::AppContext&,
                                                            const CallContext& call) const {
  CORVANE_RETURN_IF_ERROR(feature::llm::unload_named_model(
      p.model, feature::llm::default_ollama_endpoints(), call.cancel));
  return codec::encode_json(Unloaded{});
}

}  // namespace rpc::commands::ollama

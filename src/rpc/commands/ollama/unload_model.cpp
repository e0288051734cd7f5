#include "rpc/commands/ollama/unload_model.h"

#include "feature/llm/unload.h"
#include "infra/codec/unicode.h"

namespace rpc::commands::ollama {

namespace codec = infra::codec;

const codec::Record<UnloadParams>& UnloadParams::record() {
  static const codec::Record<UnloadParams> r{"UnloadParams",
                                             {codec::required("model", &UnloadParams::model)}};
  return r;
}

infra::Result<nlohmann::json> OllamaUnloadModelCommand::run(UnloadParams p,
                                                            const feature::AppContext&,
                                                            const CallContext& call) const {
  std::string_view model = codec::trim(p.model);
  if (model.empty()) return infra::AppError::invalid_params("model is required");
  CORVANE_RETURN_IF_ERROR(feature::llm::unload_ollama_model(
      model, feature::llm::default_ollama_endpoints(), call.cancel));
  return nlohmann::json{{"ok", true}};
}

}  // namespace rpc::commands::ollama

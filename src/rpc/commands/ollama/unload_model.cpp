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

infra::Result<nlohmann::json> OllamaUnloadModelCommand::execute(const nlohmann::json& params,
                                                                const infra::AppContext&,
                                                                const CallContext& call) const {
  infra::Result<UnloadParams> decoded = codec::decode_json<UnloadParams>(params);
  if (!decoded.ok()) {
    return infra::AppError::invalid_params("invalid unload params: " + decoded.error().message());
  }
  std::string_view model = codec::trim(decoded->model);
  if (model.empty()) return infra::AppError::invalid_params("model is required");
  CORVANE_RETURN_IF_ERROR(feature::llm::unload_ollama_model(
      model, feature::llm::default_ollama_endpoints(), call.cancel));
  return nlohmann::json{{"ok", true}};
}

}  // namespace rpc::commands::ollama

#include "rpc/commands/ollama/list_models.h"

#include "feature/llm/ollama_catalog.h"

namespace rpc::commands::ollama {

namespace codec = infra::codec;

const codec::Record<ListModelsParams>& ListModelsParams::record() {
  static const codec::Record<ListModelsParams> r{
      "ListModelsParams", {codec::defaulted("probe", &ListModelsParams::probe)}};
  return r;
}

const codec::Record<OllamaModelsResult>& OllamaModelsResult::record() {
  static const codec::Record<OllamaModelsResult> r{
      "OllamaModelsResult",
      {codec::required("models", &OllamaModelsResult::models),
       codec::required("localModels", &OllamaModelsResult::local_models),
       codec::required("cloudModels", &OllamaModelsResult::cloud_models),
       codec::required("available", &OllamaModelsResult::available),
       codec::required("serverRunning", &OllamaModelsResult::server_running),
       codec::required("modelsSource", &OllamaModelsResult::models_source)}};
  return r;
}

infra::Result<nlohmann::json> OllamaListModelsCommand::run(ListModelsParams p,
                                                           const feature::AppContext&,
                                                           const CallContext& call) const {
  feature::llm::LiveModels found;
  if (p.probe) {
    found = feature::llm::probe_live_models(feature::llm::default_ollama_endpoints(), call.cancel);
  } else {
    found = {feature::llm::scan_installed_models(feature::llm::resolve_models_root()), false,
             "disk"};
  }
  OllamaModelsResult result;
  result.available = !found.names.empty();
  result.models = found.names;
  result.local_models = std::move(found.names);
  result.server_running = found.server_running;
  result.models_source = std::move(found.source);
  return codec::encode_json(result);
}

}  // namespace rpc::commands::ollama

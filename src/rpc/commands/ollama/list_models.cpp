/*
 * Hands the probe flag, the context's Ollama settings and the request's cancel token to the
 * catalog, and returns the catalog's models as the answer.
 */
#include "rpc/commands/ollama/list_models.h"

#include "feature/app_context.h"
#include "feature/llm/ollama_catalog.h"

namespace rpc::commands::ollama {

namespace codec = infra::codec;

const codec::Record<ListModelsParams>& ListModelsParams::record() {
  // A request without "probe" keeps the field's initializer, false, so the running server is asked
  // only on demand.
  static const codec::Record<ListModelsParams> r{
      "ListModelsParams", {codec::defaulted("probe", &ListModelsParams::probe)}};
  return r;
}

infra::Result<feature::llm::OllamaModels> OllamaListModelsCommand::run(ListModelsParams p,
                                                                       const feature::AppContext& context,
                                                                       const CallContext& call) const {
  return feature::llm::list_ollama_models(p.probe, context.ollama(), call.cancel);
}

}  // namespace rpc::commands::ollama

#pragma once
// ollama.list_models: the installed models, from the model store on disk, or from the running
// server first when the params ask to probe it.

#include "feature/llm/ollama_catalog.h"
#include "infra/codec/record_fwd.h"
#include "rpc/commands/params_command.h"

namespace rpc::commands::ollama {

struct ListModelsParams {
  bool probe = false;
  static const infra::codec::Record<ListModelsParams>& record();
};

class OllamaListModelsCommand final : public ParamsCommand<ListModelsParams, feature::llm::OllamaModels> {
 public:
  std::string_view method() const override { return "ollama.list_models"; }
  Runs runs() const override { return Runs::elastic_pool; }  // the local server, to probe

 protected:
  // Params that do not read as ListModelsParams count as the defaults; answers OllamaModels
  // and never fails.
  ParamsRule rule() const override { return {.prefix = {}, .lenient = true}; }
  infra::Result<feature::llm::OllamaModels> run(ListModelsParams p, const feature::AppContext& context,
                                                const CallContext& call) const override;
};

}  // namespace rpc::commands::ollama

/*
 * Has the feature layer unload the named model from the local server and turns success into a
 * fixed answer.
 */
#include "rpc/commands/ollama/unload_model.h"

#include "feature/app_context.h"
#include "feature/llm/unload.h"
#include "rpc/commands/results.h"

namespace rpc::commands::ollama {

namespace codec = infra::codec;

const codec::Record<UnloadParams>& UnloadParams::record() {
  static const codec::Record<UnloadParams> r{"UnloadParams",
                                             {codec::required("model", &UnloadParams::model)}};
  return r;
}

infra::Result<Unloaded> OllamaUnloadModelCommand::run(UnloadParams p,
                                                      const feature::AppContext& context,
                                                      const CallContext& call) const {
  // A failure returns from here with its error, so "ok" is never answered as false.
  CORVANE_RETURN_IF_ERROR(feature::llm::unload_named_model(
      p.model, context.ollama(), call.cancel));
  return one_member<"ok">(true);
}

}  // namespace rpc::commands::ollama

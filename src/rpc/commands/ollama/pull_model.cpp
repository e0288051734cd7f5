/*
 * Passes the requested name to request_pull and answers with the name that call gives back.
 */
#include "rpc/commands/ollama/pull_model.h"

#include "feature/app_context.h"
#include "feature/llm/pull.h"

namespace rpc::commands::ollama {

namespace codec = infra::codec;

const codec::Record<PullParams>& PullParams::record() {
  static const codec::Record<PullParams> r{"PullParams",
                                           {codec::required("model", &PullParams::model)}};
  return r;
}

const codec::Record<PullStartResult>& PullStartResult::record() {
  static const codec::Record<PullStartResult> r{
      "PullStartResult",
      {codec::required("model", &PullStartResult::model),
       codec::required("started", &PullStartResult::started)}};
  return r;
}

infra::Result<PullStartResult> OllamaPullModelCommand::run(PullParams p, const feature::AppContext& context,
                                                           const CallContext& call) const {
  // An error leaves run() here, so the answer below is built only after request_pull has
  // succeeded.
  CORVANE_ASSIGN_OR_RETURN(std::string model, feature::llm::request_pull(p.model, context, call.cancel));
  // "started" is a constant, also when a pull of the same model was already active; a failure is
  // told by the error, not by false.
  return PullStartResult{std::move(model), true};
}

}  // namespace rpc::commands::ollama

#pragma once
// ollama.pull_model: starts `ollama pull` of a model in the background.

#include <string>

#include "infra/codec/record_fwd.h"
#include "rpc/commands/params_command.h"

namespace rpc::commands::ollama {

struct PullParams {
  std::string model;
  static const infra::codec::Record<PullParams>& record();
};

struct PullStartResult {
  std::string model;
  bool started = true;
  static const infra::codec::Record<PullStartResult>& record();
};

class OllamaPullModelCommand final : public ParamsCommand<PullParams, PullStartResult> {
 public:
  std::string_view method() const override { return "ollama.pull_model"; }
  Runs runs() const override { return Runs::elastic_pool; }  // the pull's start

 protected:
  ParamsRule rule() const override { return {.prefix = "invalid pull params: "}; }
  // Starts a pull unless one of the same model is active (request_pull); answers {"model",
  // "started": true}.
  infra::Result<PullStartResult> run(PullParams p, const feature::AppContext& context,
                                     const CallContext& call) const override;
};

}  // namespace rpc::commands::ollama

/*
 * Takes a model name and answers with the feature layer's PullReport, the base class decoding the
 * params through record() before it calls run().
 */
#pragma once
// ollama.pull_status: the one process-wide pull status of a model.

#include <string>

#include "feature/llm/pull.h"
#include "infra/codec/record_fwd.h"
#include "rpc/commands/params_command.h"

namespace rpc::commands::ollama {

struct PullStatusParams {
  std::string model;
  static const infra::codec::Record<PullStatusParams>& record();
};

// PullStatusParams -> PullReport
class OllamaPullStatusCommand final : public ParamsCommand<PullStatusParams, feature::llm::PullReport> {
 public:
  std::string_view method() const override { return "ollama.pull_status"; }
  // run() occupies the I/O thread while it works, so nothing that blocks belongs in it.
  Runs runs() const override { return Runs::io_thread; }  // reads the in-memory status

 protected:
  // Used only when decoding fails: a request without "model" gets this prefix followed by the
  // reader's own message.
  ParamsRule rule() const override { return {.prefix = "invalid pull status params: "}; }
  infra::Result<feature::llm::PullReport> run(PullStatusParams p, const feature::AppContext& context,
                                              const CallContext& call) const override;
};

}  // namespace rpc::commands::ollama

/*
 * Passes the requested model and the context's pull status to pull_report, and returns its report
 * as the answer.
 */
#include "rpc/commands/ollama/pull_status.h"

#include "feature/app_context.h"
#include "feature/llm/pull.h"

namespace rpc::commands::ollama {

namespace codec = infra::codec;

const codec::Record<PullStatusParams>& PullStatusParams::record() {
  static const codec::Record<PullStatusParams> r{
      "PullStatusParams", {codec::required("model", &PullStatusParams::model)}};
  return r;
}

infra::Result<feature::llm::PullReport> OllamaPullStatusCommand::run(PullStatusParams p,
                                                                     const feature::AppContext& context,
                                                                     const CallContext&) const {
  // The name goes on exactly as received; trimming or checking it is left to pull_report.
  return feature::llm::pull_report(p.model, context.pull_status());
}

}  // namespace rpc::commands::ollama

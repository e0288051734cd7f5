/*
 * Starts graphify with the caller's arguments in the given working folder and returns the typed
 * outcome. The record maps the request, and run forwards the fields together with the cancel
 * token.
 */
#include "rpc/commands/graphify/run.h"

#include "feature/runtime/graphify.h"

namespace rpc::commands::graphify {

namespace codec = infra::codec;

const codec::Record<GraphifyRunParams>& GraphifyRunParams::record() {
  static const codec::Record<GraphifyRunParams> r{"GraphifyRunParams", {
      codec::nul_refused_as(codec::required("args", &GraphifyRunParams::args),
                            "graphify argument holds a NUL character"),
      codec::path_field(codec::required("cwd", &GraphifyRunParams::cwd)),
      codec::optional("timeoutMs", &GraphifyRunParams::timeout_ms),
  }};
  return r;
}

infra::Result<feature::runtime::graphify::RunOutcome> GraphifyRunCommand::run(
    GraphifyRunParams p, const feature::AppContext& context, const CallContext& call) const {
  // Only a failure to produce an outcome returns early here; a nonzero exit status is part of the
  // outcome and reaches the caller as a result.
  CORVANE_ASSIGN_OR_RETURN(auto outcome, feature::runtime::graphify::run_graphify(
                                             context, p.args, p.cwd, p.timeout_ms, call.cancel));
  return outcome;
}

}  // namespace rpc::commands::graphify

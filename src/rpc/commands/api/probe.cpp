/*
 * Passes a probe request on to the target feature, adding two things the request doesn't carry:
 * the call's cancel token and the time limit from the application context.
 */
#include "rpc/commands/api/probe.h"

#include "feature/api_target/probe.h"
#include "feature/app_context.h"

namespace rpc::commands::api {

// Stops the build if the default limit and the probe's own timeout drift apart; change both
// together. It compares defaults, while run() uses the limits held by the context.
static_assert(feature::CallLimits{}.api_probe == feature::api_target::kProbeTimeout);

infra::Result<feature::api_target::ProbeReport> ApiProbeCommand::run(ApiProbeParams p,
                                                                     const feature::AppContext& context,
                                                                     const CallContext& call) const {
  CORVANE_ASSIGN_OR_RETURN(auto report,
                           feature::api_target::probe_target(p.target_id, p.folders.store_params(),
                                                             p.endpoint_paths, call.cancel,
                                                             context.limits().api_probe));
  return report;
}

}  // namespace rpc::commands::api

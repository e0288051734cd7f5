/*
 * Answers api.probe: finds the target by id in the request's folders, has probe_target try it
 * under the call's cancel and time limit, and encodes the report as JSON.
 */
#include "rpc/commands/api/api_probe.h"

#include <vector>

#include "feature/api_target/probe.h"
#include "feature/app_context.h"
#include "rpc/commands/api_target/api_target_list.h"

namespace rpc::commands::api {
namespace codec = infra::codec;

// The folder fields are flattened, so they stand beside "targetId" in the request and not in an
// object of their own.
const codec::Record<ApiProbeParams>& ApiProbeParams::record() {
  static const codec::Record<ApiProbeParams> r{
      "ApiProbeParams",
      {
          codec::required("targetId", &ApiProbeParams::target_id),
          codec::optional("endpointPaths", &ApiProbeParams::endpoint_paths),
          codec::flatten(&ApiProbeParams::folders),
      }};
  return r;
}

// Stops the build when the default call limit and the probe's own timeout drift apart; changing
// one means changing the other.
static_assert(feature::CallLimits{}.api_probe == feature::api_target::kProbeTimeout);

infra::Result<nlohmann::json> ApiProbeCommand::run(ApiProbeParams p,
                                                   const feature::AppContext& context,
                                                   const CallContext& call) const {
  // The limit is read from the context, so a context set up with another value overrides the
  // default.
  CORVANE_ASSIGN_OR_RETURN(auto report,
                           feature::api_target::probe_target(p.target_id,
                                                             api_target::store_params(p.folders),
                                                             p.endpoint_paths, call.cancel,
                                                             context.limits.api_probe));
  return codec::encode_json(report);
}

}  // namespace rpc::commands::api

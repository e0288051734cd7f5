#include "rpc/commands/api/api_probe.h"

#include <vector>

#include "feature/api_target/probe.h"
#include "rpc/commands/api/api_target_list.h"

namespace rpc::commands::api {
namespace {

namespace codec = infra::codec;

struct ApiProbeParams {
  std::string target_id;
  std::optional<std::vector<std::string>> endpoint_paths;  // none or empty: every endpoint
  ApiTargetStoreInput folders;
  static const codec::Record<ApiProbeParams>& record() {
    static const codec::Record<ApiProbeParams> r{
        "ApiProbeParams",
        {
            codec::required("targetId", &ApiProbeParams::target_id),
            codec::optional("endpointPaths", &ApiProbeParams::endpoint_paths),
            codec::flatten(&ApiProbeParams::folders),
        }};
    return r;
  }
};

}  // namespace

infra::Result<nlohmann::json> ApiProbeCommand::execute(const nlohmann::json& params,
                                                       const infra::AppContext&,
                                                       const CallContext& call) const {
  CORVANE_ASSIGN_OR_RETURN(ApiProbeParams decoded, codec::decode_json<ApiProbeParams>(params));
  CORVANE_ASSIGN_OR_RETURN(auto report,
                           feature::api_target::probe_target(decoded.target_id,
                                                             store_params(decoded.folders),
                                                             decoded.endpoint_paths, call.cancel));
  return codec::encode_json(report);
}

}  // namespace rpc::commands::api

/*
 * Takes a whole target definition and two folder strings from the request, hands them to the store
 * to be written, and answers with the definition the store returns. Nothing is written when
 * decoding fails, because that error returns before the store call.
 */
#include "rpc/commands/api/api_target_publish.h"

#include "feature/api_target/store.h"

namespace rpc::commands::api {
namespace {

namespace codec = infra::codec;

struct ApiTargetPublishParams {
  feature::api_target::ApiTargetDefinition target;
  std::string workspace_root;
  std::string api_targets_dir;
  static const codec::Record<ApiTargetPublishParams>& record() {
    using P = ApiTargetPublishParams;
    // The definition sits under its own "target" key, with the folder keys beside it rather than
    // inside it. All three are required, so no default folder is filled in here.
    static const codec::Record<P> r{"ApiTargetPublishParams",
                                    {
                                        codec::required("target", &P::target),
                                        codec::required("workspaceRoot", &P::workspace_root),
                                        codec::required("apiTargetsDir", &P::api_targets_dir),
                                    }};
    return r;
  }
};

}  // namespace

infra::Result<nlohmann::json> ApiTargetPublishCommand::execute(const nlohmann::json& params,
                                                               const infra::AppContext&,
                                                               const CallContext&) const {
  CORVANE_ASSIGN_OR_RETURN(ApiTargetPublishParams decoded,
                           codec::decode_json<ApiTargetPublishParams>(params));
  CORVANE_ASSIGN_OR_RETURN(auto written,
                           feature::api_target::publish_api_target(
                               decoded.target, decoded.workspace_root, decoded.api_targets_dir));
  // Encodes the value the store handed back, so an answer is given after publishing has succeeded.
  return codec::encode_json(written);
}

}  // namespace rpc::commands::api

/*
 * Looks up one target: the params decode into an id and the folder input, store_params() turns
 * that input into the form the store takes, and whatever the store finds is encoded as JSON.
 */
#include "rpc/commands/api/api_target_get.h"

#include "rpc/commands/api/api_target_list.h"

namespace rpc::commands::api {
namespace {

namespace codec = infra::codec;

struct ApiTargetGetParams {
  std::string id;
  ApiTargetStoreInput folders;
  static const codec::Record<ApiTargetGetParams>& record() {
    // flatten gives the folders no key of their own, so their keys stand beside "id" in the same
    // object.
    static const codec::Record<ApiTargetGetParams> r{
        "ApiTargetGetParams",
        {
            codec::required("id", &ApiTargetGetParams::id),
            codec::flatten(&ApiTargetGetParams::folders),
        }};
    return r;
  }
};

}  // namespace

infra::Result<nlohmann::json> ApiTargetGetCommand::execute(const nlohmann::json& params,
                                                           const infra::AppContext&,
                                                           const CallContext&) const {
  CORVANE_ASSIGN_OR_RETURN(ApiTargetGetParams decoded, codec::decode_json<ApiTargetGetParams>(params));
  CORVANE_ASSIGN_OR_RETURN(auto target, feature::api_target::get_api_target(
                                            decoded.id, store_params(decoded.folders)));
  // An id that matches no target is answered with null as a success; errors have already returned
  // above.
  return codec::encode_json(target);
}

}  // namespace rpc::commands::api

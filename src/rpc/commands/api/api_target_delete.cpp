/*
 * Decodes the request into a target id and two folder strings, then has the target store delete
 * that target. Each step returns early on failure, so a request that doesn't decode never reaches
 * the store, and the caller gets the error of the step that failed.
 */
#include "rpc/commands/api/api_target_delete.h"

#include "feature/api_target/store.h"
#include "infra/codec/record.h"

namespace rpc::commands::api {
namespace {

namespace codec = infra::codec;

struct ApiTargetDeleteParams {
  std::string id;
  std::string workspace_root;
  std::string api_targets_dir;
  static const codec::Record<ApiTargetDeleteParams>& record() {
    using P = ApiTargetDeleteParams;
    // Built on the first call and shared by later ones. C++ makes the first construction of a
    // local static thread-safe, which matters because one command instance serves calls from
    // several threads.
    static const codec::Record<P> r{"ApiTargetDeleteParams",
                                    {
                                        codec::required("id", &P::id),
                                        codec::required("workspaceRoot", &P::workspace_root),
                                        codec::required("apiTargetsDir", &P::api_targets_dir),
                                    }};
    return r;
  }
};

}  // namespace

infra::Result<nlohmann::json> ApiTargetDeleteCommand::execute(const nlohmann::json& params,
                                                              const infra::AppContext&,
                                                              const CallContext&) const {
  CORVANE_ASSIGN_OR_RETURN(ApiTargetDeleteParams decoded,
                           codec::decode_json<ApiTargetDeleteParams>(params));
  CORVANE_ASSIGN_OR_RETURN(bool deleted,
                           feature::api_target::delete_api_target(
                               decoded.id, decoded.workspace_root, decoded.api_targets_dir));
  // Finding nothing to delete still counts as success: the answer is {"deleted": false}, not an
  // error.
  return nlohmann::json{{"deleted", deleted}};
}

}  // namespace rpc::commands::api

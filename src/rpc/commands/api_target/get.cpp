/*
 * Fetches one target by id, with the folder input converted by its own store_params() before the
 * store is asked.
 */
#include "rpc/commands/api_target/get.h"

namespace rpc::commands::api_target {
namespace codec = infra::codec;

const codec::Record<ApiTargetGetParams>& ApiTargetGetParams::record() {
  // The folder keys are read from the same object as "id", not from a nested one.
  static const codec::Record<ApiTargetGetParams> r{
      "ApiTargetGetParams",
      {
          codec::required("id", &ApiTargetGetParams::id),
          codec::flatten(&ApiTargetGetParams::folders),
      }};
  return r;
}

infra::Result<std::optional<feature::api_target::ApiTargetDefinition>> ApiTargetGetCommand::run(
    ApiTargetGetParams p, const feature::AppContext&, const CallContext&) const {
  CORVANE_ASSIGN_OR_RETURN(auto target,
                           feature::api_target::get_api_target(p.id, p.folders.store_params()));
  return target;
}

}  // namespace rpc::commands::api_target

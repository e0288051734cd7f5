/*
 * Publishes the target definition in the params through the store and returns the definition the
 * store hands back, or its error.
 */
#include "rpc/commands/api_target/api_target_publish.h"

#include "feature/api_target/store.h"

namespace rpc::commands::api_target {
namespace codec = infra::codec;

const codec::Record<ApiTargetPublishParams>& ApiTargetPublishParams::record() {
  using P = ApiTargetPublishParams;
  // Both folder strings are marked as path fields while the target is not. Keep that wrapper on a
  // folder key when editing this list, since it is what sets them apart from plain strings.
  static const codec::Record<P> r{"ApiTargetPublishParams", {
      codec::required("target", &P::target),
      codec::path_field(codec::required("workspaceRoot", &P::workspace_root)),
      codec::path_field(codec::required("apiTargetsDir", &P::api_targets_dir)),
  }};
  return r;
}

infra::Result<feature::api_target::ApiTargetDefinition> ApiTargetPublishCommand::run(
    ApiTargetPublishParams p, const feature::AppContext&, const CallContext&) const {
  CORVANE_ASSIGN_OR_RETURN(auto written,
                           feature::api_target::publish_api_target(
                               p.target, p.workspace_root, p.api_targets_dir));
  return written;
}

}  // namespace rpc::commands::api_target

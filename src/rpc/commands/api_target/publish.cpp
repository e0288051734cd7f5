/*
 * Writes a target definition through the store and returns what the store gives back; the record
 * joins the target field with the shared folder fields.
 */
#include "rpc/commands/api_target/publish.h"

#include "feature/api_target/store.h"
#include "rpc/commands/catalog_folders.h"

namespace rpc::commands::api_target {
namespace codec = infra::codec;

const codec::Record<ApiTargetPublishParams>& ApiTargetPublishParams::record() {
  using P = ApiTargetPublishParams;
  // Groups are joined in the order written, so "target" precedes the folder fields. Pass the
  // workspace root member before the targets folder member: both are strings, so a swap would
  // still compile.
  static const codec::Record<P> r{"ApiTargetPublishParams", joined_fields<P>({
      {codec::required("target", &P::target)},
      write_folder_fields<feature::api_target::ApiTargetFolderKeys>(
          &P::workspace_root, &P::api_targets_dir),
  })};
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

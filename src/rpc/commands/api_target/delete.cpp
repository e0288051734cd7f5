/*
 * Deletes one target file through the store and reports whether there was one; the params record
 * is assembled from an id field plus the shared folder fields.
 */
#include "rpc/commands/api_target/delete.h"

#include "feature/api_target/store.h"
#include "infra/codec/record.h"
#include "rpc/commands/catalog_folders.h"
#include "rpc/commands/results.h"

namespace rpc::commands::api_target {
namespace codec = infra::codec;

const codec::Record<ApiTargetDeleteParams>& ApiTargetDeleteParams::record() {
  using P = ApiTargetDeleteParams;
  // joined_fields keeps group order, so "id" comes first and the folder fields follow. The key
  // names come from ApiTargetFolderKeys; here just the members that receive them are named,
  // workspace root before targets folder.
  static const codec::Record<P> r{"ApiTargetDeleteParams", joined_fields<P>({
      {codec::required("id", &P::id)},
      write_folder_fields<feature::api_target::ApiTargetFolderKeys>(
          &P::workspace_root, &P::api_targets_dir),
  })};
  return r;
}

infra::Result<Deleted> ApiTargetDeleteCommand::run(ApiTargetDeleteParams p,
                                                   const feature::AppContext&,
                                                   const CallContext&) const {
  CORVANE_ASSIGN_OR_RETURN(bool deleted,
                           feature::api_target::delete_api_target(
                               p.id, p.workspace_root, p.api_targets_dir));
  return one_member<"deleted">(deleted);
}

}  // namespace rpc::commands::api_target

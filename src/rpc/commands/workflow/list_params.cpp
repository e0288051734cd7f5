/*
 * Describes how the shared listing params are read: the catalog folder fields joined with the two
 * paging fields.
 */
#include "rpc/commands/workflow/list_params.h"

#include "infra/codec/record.h"

namespace rpc::commands::workflow {

namespace codec = infra::codec;

const codec::Record<WorkflowListParams>& WorkflowListParams::record() {
  using P = WorkflowListParams;
  // Both paging fields are optional, so a request without them still decodes.
  static const codec::Record<P> r{
      "WorkflowListParams",
      joined_fields<P>({
          catalog_folder_fields<P>(),
          {codec::optional("limit", &P::limit), codec::optional("cursor", &P::cursor)},
      })};
  return r;
}

}  // namespace rpc::commands::workflow

#include "rpc/commands/workflow/workflow_list.h"

#include "rpc/commands/list_result.h"

namespace rpc::commands::workflow {

namespace codec = infra::codec;

const codec::Record<WorkflowListParams>& WorkflowListParams::record() {
  using P = WorkflowListParams;
  static const codec::Record<P> r{
      "WorkflowListParams",
      joined_fields<P>({
          catalog_folder_fields<P>(),
          {codec::optional("limit", &P::limit), codec::optional("cursor", &P::cursor)},
      })};
  return r;
}

infra::Result<WorkflowsPage> WorkflowListCommand::run(WorkflowListParams decoded,
                                                      const feature::AppContext&,
                                                      const CallContext&) const {
  return list_result<"workflows">(feature::workflow::list_workflows(decoded.store_params()),
                                  decoded.limit, decoded.cursor);
}

}  // namespace rpc::commands::workflow

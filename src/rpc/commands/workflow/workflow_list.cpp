/*
 * Lists the workflows of the request's folders and pages them under "workflows".
 */
#include "rpc/commands/workflow/workflow_list.h"

namespace rpc::commands::workflow {

infra::Result<WorkflowsPage> WorkflowListCommand::run(WorkflowListParams decoded,
                                                      const feature::AppContext&,
                                                      const CallContext&) const {
  // list_workflows gets neither limit nor cursor, so the page is cut from its result afterwards.
  return list_result<"workflows">(feature::workflow::list_workflows(decoded.store_params()),
                                  decoded.limit, decoded.cursor);
}

}  // namespace rpc::commands::workflow

/*
 * Lists workflows from the decoded folders and shapes them into the answer.
 */
#include "rpc/commands/workflow/list.h"

namespace rpc::commands::workflow {

infra::Result<WorkflowsPage> WorkflowListCommand::run(WorkflowListParams decoded,
                                                      const feature::AppContext&,
                                                      const CallContext&) const {
  // The store is given only the folder params; limit and cursor are applied to the list it
  // returns.
  return list_result<"workflows">(feature::workflow::definition::list_workflows(decoded.store_params()),
                                  decoded.limit, decoded.cursor);
}

}  // namespace rpc::commands::workflow

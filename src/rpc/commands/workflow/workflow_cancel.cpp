#include "rpc/commands/workflow/workflow_cancel.h"

#include "feature/app_context.h"
#include "feature/workflow/live_runs.h"
#include "rpc/commands/results.h"

namespace rpc::commands::workflow {

infra::Result<nlohmann::json> WorkflowCancelCommand::execute(const nlohmann::json&,
                                                             const feature::AppContext& context,
                                                             const CallContext&) const {
  context.workflow_cancel->request_cancel();
  // Runs under way stop as well; a run that starts later clears the flag but not this.
  if (context.live_runs) context.live_runs->stop_all();
  return one_member<"cancelled">(true);
}

}  // namespace rpc::commands::workflow

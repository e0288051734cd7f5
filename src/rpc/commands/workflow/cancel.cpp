#include "rpc/commands/workflow/cancel.h"

#include "feature/app_context.h"
#include "feature/workflow/runs/live_runs.h"
#include "rpc/commands/results.h"

namespace rpc::commands::workflow {

infra::Result<Cancelled> WorkflowCancelCommand::run(const feature::AppContext& context,
                                                    const CallContext&) const {
  // Runs under way stop; a workflow stream that begins later lets the pending cancel go, but
  // not their stop.
  context.live_runs().cancel_all();
  return one_member<"cancelled">(true);
}

}  // namespace rpc::commands::workflow

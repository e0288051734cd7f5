/*
 * Answers a run listing by decoding three optional request keys into WorkflowRunListParams and
 * passing them, with the application context, to list_recent_runs. The runs that come back are
 * wrapped under the key "runs".
 */
#include "rpc/commands/workflow/run_list.h"

#include "feature/app_context.h"
#include "feature/workflow/runs/run.h"
#include "feature/workflow/runs/run_history.h"
#include "infra/codec/record.h"
#include "rpc/commands/results.h"

namespace rpc::commands::workflow {

namespace codec = infra::codec;

const codec::Record<WorkflowRunListParams>& WorkflowRunListParams::record() {
  using P = WorkflowRunListParams;
  // Static, so the table is built on the first call and the returned reference stays valid
  // afterwards.
  static const codec::Record<P> r{"WorkflowRunListParams", {
      codec::optional("workflowId", &P::workflow_id),
      codec::optional("limit", &P::limit),
      codec::path_field(codec::optional("runsDir", &P::runs_dir)),
  }};
  return r;
}

infra::Result<RunList> WorkflowRunListCommand::run(WorkflowRunListParams p,
                                                   const feature::AppContext& context,
                                                   const CallContext&) const {
  CORVANE_ASSIGN_OR_RETURN(auto runs, feature::workflow::runs::list_recent_runs(context, p.workflow_id,
                                                                          p.limit, p.runs_dir));
  // The vector is moved out, so runs must not be read after this line.
  return one_member<"runs">(std::move(runs));
}

}  // namespace rpc::commands::workflow

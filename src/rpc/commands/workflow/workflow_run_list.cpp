/*
 * Lists recent runs from the run store, narrowed by optional request keys. The decoded workflow
 * id, limit and runs folder go to list_recent_runs together with context.runs, and the result is
 * written as {"runs": [...]}. No filtering or ordering is done here.
 */
#include "rpc/commands/workflow/workflow_run_list.h"

#include "feature/app_context.h"
#include "feature/workflow/run.h"
#include "feature/workflow/run_history.h"
#include "infra/codec/record.h"

namespace rpc::commands::workflow {

namespace codec = infra::codec;

namespace {

// Wraps the vector so that the answer is an object; encoded by itself the vector would have no
// "runs" key.
struct WorkflowRunList {
  std::vector<feature::workflow::WorkflowRun> runs;

  static const codec::Record<WorkflowRunList>& record() {
    static const codec::Record<WorkflowRunList> r{
        "WorkflowRunList", {codec::required("runs", &WorkflowRunList::runs)}};
    return r;
  }
};

}  // namespace

const codec::Record<WorkflowRunListParams>& WorkflowRunListParams::record() {
  using P = WorkflowRunListParams;
  // As an example, {"limit": 5} sets limit and leaves the other two members as std::nullopt.
  static const codec::Record<P> r{"WorkflowRunListParams",
                                  {
                                      codec::optional("workflowId", &P::workflow_id),
                                      codec::optional("limit", &P::limit),
                                      codec::optional("runsDir", &P::runs_dir),
                                  }};
  return r;
}

infra::Result<nlohmann::json> WorkflowRunListCommand::run(WorkflowRunListParams p,
                                                          const feature::AppContext& context,
                                                          const CallContext&) const {
  WorkflowRunList list;
  // Empty optionals are passed on as they are, so list_recent_runs decides what a missing limit or
  // folder means.
  CORVANE_ASSIGN_OR_RETURN(list.runs, feature::workflow::list_recent_runs(*context.runs, p.workflow_id,
                                                                          p.limit, p.runs_dir));
  return codec::encode_json(list);
}

}  // namespace rpc::commands::workflow

/*
 * Fetches one stored run by the id in the request and encodes it as JSON.
 */
#include "rpc/commands/workflow/workflow_run_get.h"

#include "feature/app_context.h"
#include "feature/workflow/run.h"
#include "feature/workflow/run_store.h"
#include "infra/codec/record.h"

namespace rpc::commands::workflow {

namespace codec = infra::codec;

const codec::Record<WorkflowRunGetParams>& WorkflowRunGetParams::record() {
  // The id is required, so a request without it fails to decode instead of looking up an empty id.
  static const codec::Record<WorkflowRunGetParams> r{
      "WorkflowRunGetParams", {codec::required("id", &WorkflowRunGetParams::id)}};
  return r;
}

infra::Result<nlohmann::json> WorkflowRunGetCommand::run(WorkflowRunGetParams p,
                                                         const feature::AppContext& context,
                                                         const CallContext&) const {
  // A store error returns here; otherwise the result is encoded as it came, with no separate
  // branch for a run that was not found.
  CORVANE_ASSIGN_OR_RETURN(auto run, context.runs->get_run(p.id));
  return codec::encode_json(run);
}

}  // namespace rpc::commands::workflow

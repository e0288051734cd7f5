#include "rpc/commands/workflow/workflow_run_get.h"

#include "feature/workflow/run.h"
#include "infra/codec/record.h"
#include "feature/app_context.h"
#include "infra/storage/provider.h"

namespace rpc::commands::workflow {

namespace codec = infra::codec;

const codec::Record<WorkflowRunGetParams>& WorkflowRunGetParams::record() {
  static const codec::Record<WorkflowRunGetParams> r{
      "WorkflowRunGetParams", {codec::required("id", &WorkflowRunGetParams::id)}};
  return r;
}

infra::Result<nlohmann::json> WorkflowRunGetCommand::run(WorkflowRunGetParams p,
                                                         const infra::AppContext& context,
                                                         const CallContext&) const {
  CORVANE_ASSIGN_OR_RETURN(auto run, context.storage->get_workflow_run(p.id));
  return codec::encode_json(run);
}

}  // namespace rpc::commands::workflow

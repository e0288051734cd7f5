/*
 * Reads one workflow run by id through the feature layer and answers with it.
 */
#include "rpc/commands/workflow/run_get.h"

#include "feature/app_context.h"
#include "feature/workflow/runs/reconcile.h"
#include "feature/workflow/runs/run.h"
#include "infra/codec/record.h"

namespace rpc::commands::workflow {

namespace codec = infra::codec;

const codec::Record<WorkflowRunGetParams>& WorkflowRunGetParams::record() {
  static const codec::Record<WorkflowRunGetParams> r{
      "WorkflowRunGetParams", {codec::required("id", &WorkflowRunGetParams::id)}};
  return r;
}

infra::Result<std::optional<feature::workflow::runs::WorkflowRun>> WorkflowRunGetCommand::run(
    WorkflowRunGetParams p, const feature::AppContext& context, const CallContext&) const {
  // The whole context is passed rather than just the database. The result goes back untouched, so
  // an error and an empty optional remain distinct outcomes.
  return feature::workflow::runs::read_run(context, p.id);
}

}  // namespace rpc::commands::workflow

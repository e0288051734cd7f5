/*
 * Writes the workflow definition from the request into a folder and answers the definition that
 * publish_workflow hands back. The definition and both folders are required, so an incomplete
 * request fails before anything is written.
 */
#include "rpc/commands/workflow/workflow_publish.h"

#include "feature/workflow/store.h"

namespace rpc::commands::workflow {
namespace {

namespace codec = infra::codec;

}  // namespace

const codec::Record<WorkflowPublishParams>& WorkflowPublishParams::record() {
  static const codec::Record<WorkflowPublishParams> r{
      "WorkflowPublishParams",
      {
          codec::required("workflow", &WorkflowPublishParams::workflow),
          codec::path_field(codec::required("workspaceRoot", &WorkflowPublishParams::workspace_root)),
          codec::path_field(codec::required("workflowsDir", &WorkflowPublishParams::workflows_dir)),
      }};
  return r;
}

infra::Result<feature::workflow::WorkflowDefinition> WorkflowPublishCommand::run(
    WorkflowPublishParams decoded, const feature::AppContext&, const CallContext&) const {
  // The answer is the value publish_workflow returns, not decoded.workflow, so a change made while
  // publishing reaches the caller.
  CORVANE_ASSIGN_OR_RETURN(feature::workflow::WorkflowDefinition written,
                           feature::workflow::publish_workflow(
                               decoded.workflow, decoded.workspace_root, decoded.workflows_dir));
  return written;
}

}  // namespace rpc::commands::workflow

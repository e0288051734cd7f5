#include "rpc/commands/workflow/workflow_publish.h"

#include "feature/workflow/store.h"

namespace rpc::commands::workflow {
namespace {

namespace codec = infra::codec;

struct WorkflowPublishParams {
  feature::workflow::WorkflowDefinition workflow;
  std::string workspace_root;
  std::string workflows_dir;
  static const codec::Record<WorkflowPublishParams>& record() {
    static const codec::Record<WorkflowPublishParams> r{
        "WorkflowPublishParams",
        {
            codec::required("workflow", &WorkflowPublishParams::workflow),
            codec::required("workspaceRoot", &WorkflowPublishParams::workspace_root),
            codec::required("workflowsDir", &WorkflowPublishParams::workflows_dir),
        }};
    return r;
  }
};

}  // namespace

infra::Result<nlohmann::json> WorkflowPublishCommand::execute(const nlohmann::json& params,
                                                              const infra::AppContext&,
                                                              const CallContext&) const {
  CORVANE_ASSIGN_OR_RETURN(WorkflowPublishParams decoded,
                           codec::decode_json<WorkflowPublishParams>(params));
  CORVANE_ASSIGN_OR_RETURN(feature::workflow::WorkflowDefinition written,
                           feature::workflow::publish_workflow(
                               decoded.workflow, decoded.workspace_root, decoded.workflows_dir));
  return codec::encode_json(written);
}

}  // namespace rpc::commands::workflow

#include "rpc/commands/workflow/workflow_list.h"

#include "infra/codec/paths.h"
#include "rpc/commands/list_result.h"

namespace rpc::commands::workflow {

namespace codec = infra::codec;

const codec::Record<WorkflowListParams>& WorkflowListParams::record() {
  static const codec::Record<WorkflowListParams> r{
      "WorkflowListParams",
      {
          codec::path_field(codec::optional("workspaceRoot", &WorkflowListParams::workspace_root)),
          codec::path_field(codec::optional("workflowsDir", &WorkflowListParams::workflows_dir)),
          codec::path_field(codec::optional("bundledWorkflowsDir", &WorkflowListParams::bundled_workflows_dir)),
          codec::optional("limit", &WorkflowListParams::limit),
          codec::optional("cursor", &WorkflowListParams::cursor),
      }};
  return r;
}

feature::workflow::WorkflowStoreParams store_params(const WorkflowListParams& params) {
  return {codec::decode_path(params.workspace_root), codec::decode_path(params.workflows_dir),
          codec::decode_path(params.bundled_workflows_dir)};
}

infra::Result<WorkflowsPage> WorkflowListCommand::run(WorkflowListParams decoded,
                                                      const feature::AppContext&,
                                                      const CallContext&) const {
  return list_result<"workflows">(feature::workflow::list_workflows(store_params(decoded)),
                                  decoded.limit, decoded.cursor);
}

}  // namespace rpc::commands::workflow

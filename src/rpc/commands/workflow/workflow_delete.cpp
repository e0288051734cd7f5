/*
 * Deletes a workflow by id within folders the request supplies. The JSON params are decoded into
 * three required strings, delete_workflow does the removal, and its bool is sent back as
 * "deleted". A failed decode or removal returns its error instead.
 */
#include "rpc/commands/workflow/workflow_delete.h"

#include "feature/workflow/store.h"

namespace rpc::commands::workflow {
namespace {

namespace codec = infra::codec;

// With a folder key missing the decode fails and nothing is deleted; no default folder is put in
// its place.
struct WorkflowDeleteParams {
  std::string id;
  std::string workspace_root;
  std::string workflows_dir;
  static const codec::Record<WorkflowDeleteParams>& record() {
    static const codec::Record<WorkflowDeleteParams> r{
        "WorkflowDeleteParams",
        {
            codec::required("id", &WorkflowDeleteParams::id),
            codec::required("workspaceRoot", &WorkflowDeleteParams::workspace_root),
            codec::required("workflowsDir", &WorkflowDeleteParams::workflows_dir),
        }};
    return r;
  }
};

}  // namespace

infra::Result<nlohmann::json> WorkflowDeleteCommand::execute(const nlohmann::json& params,
                                                             const infra::AppContext&,
                                                             const CallContext&) const {
  CORVANE_ASSIGN_OR_RETURN(WorkflowDeleteParams decoded,
                           codec::decode_json<WorkflowDeleteParams>(params));
  CORVANE_ASSIGN_OR_RETURN(bool deleted, feature::workflow::delete_workflow(
                                             decoded.id, decoded.workspace_root,
                                             decoded.workflows_dir));
  // The inner pair starts with a string, so nlohmann::json builds an object such as {"deleted":
  // false}, not an array.
  return nlohmann::json{{"deleted", deleted}};
}

}  // namespace rpc::commands::workflow

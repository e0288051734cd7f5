/*
 * Writes the workflow definition carried by the request through the definition store and answers
 * with what the store returns. The two folder settings decoded beside it tell the store where to
 * write.
 */
#include "rpc/commands/workflow/publish.h"

#include "feature/workflow/definition/store.h"
#include "rpc/commands/catalog_folders.h"

namespace rpc::commands::workflow {
namespace {

namespace codec = infra::codec;

}  // namespace

// The definition sits under its own "workflow" key, apart from the folder fields, and a request
// without it is refused.
const codec::Record<WorkflowPublishParams>& WorkflowPublishParams::record() {
  using P = WorkflowPublishParams;
  static const codec::Record<P> r{
      "WorkflowPublishParams",
      joined_fields<P>({
          {codec::required("workflow", &P::workflow)},
          write_folder_fields<feature::workflow::definition::WorkflowFolderKeys>(
              &P::workspace_root, &P::workflows_dir),
      })};
  return r;
}

infra::Result<feature::workflow::definition::WorkflowDefinition> WorkflowPublishCommand::run(
    WorkflowPublishParams decoded, const feature::AppContext&, const CallContext&) const {
  // The answer is the store's returned definition, not the request's copy, and a failed write
  // answers with the error instead.
  CORVANE_ASSIGN_OR_RETURN(feature::workflow::definition::WorkflowDefinition written,
                           feature::workflow::definition::publish_workflow(
                               decoded.workflow, decoded.workspace_root, decoded.workflows_dir));
  return written;
}

}  // namespace rpc::commands::workflow

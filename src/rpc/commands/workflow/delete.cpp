/*
 * Decodes an id and the folder settings, then has the definition store delete that workflow and
 * reports whether it did.
 */
#include "rpc/commands/workflow/delete.h"

#include "feature/workflow/definition/store.h"
#include "rpc/commands/catalog_folders.h"
#include "rpc/commands/results.h"

namespace rpc::commands::workflow {
namespace {

namespace codec = infra::codec;

}  // namespace

const codec::Record<WorkflowDeleteParams>& WorkflowDeleteParams::record() {
  using P = WorkflowDeleteParams;
  // Joins the command's own id field with the shared folder fields, which are bound to this
  // struct's two folder members. WorkflowFolderKeys is a type argument, so the keys are chosen at
  // compile time.
  static const codec::Record<P> r{
      "WorkflowDeleteParams",
      joined_fields<P>({
          {codec::required("id", &P::id)},
          write_folder_fields<feature::workflow::definition::WorkflowFolderKeys>(
              &P::workspace_root, &P::workflows_dir),
      })};
  return r;
}

infra::Result<Deleted> WorkflowDeleteCommand::run(WorkflowDeleteParams decoded,
                                                  const feature::AppContext&,
                                                  const CallContext&) const {
  // A deletion that fails returns an error here, while a false result goes on as a normal answer.
  CORVANE_ASSIGN_OR_RETURN(bool deleted, feature::workflow::definition::delete_workflow(
                                             decoded.id, decoded.workspace_root,
                                             decoded.workflows_dir));
  return one_member<"deleted">(deleted);
}

}  // namespace rpc::commands::workflow

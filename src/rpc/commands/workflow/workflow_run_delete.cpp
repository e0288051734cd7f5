/*
 * Deletes a stored run and, when the request names a runs folder, the run's folder on disk. The id
 * is checked first, then the run store deletes the run, then the folder is removed; an error at
 * one step stops the later ones. The answer reports the store's deletion alone.
 */
#include "rpc/commands/workflow/workflow_run_delete.h"

#include "feature/app_context.h"
#include "feature/workflow/run_folder.h"
#include "feature/workflow/run_store.h"
#include "infra/codec/record.h"

namespace rpc::commands::workflow {

namespace codec = infra::codec;

namespace {

struct DeleteResult {
  bool deleted = false;

  static const codec::Record<DeleteResult>& record() {
    static const codec::Record<DeleteResult> r{
        "DeleteResult", {codec::required("deleted", &DeleteResult::deleted)}};
    return r;
  }
};

}  // namespace

const codec::Record<WorkflowRunDeleteParams>& WorkflowRunDeleteParams::record() {
  using P = WorkflowRunDeleteParams;
  static const codec::Record<P> r{"WorkflowRunDeleteParams",
                                  {
                                      codec::required("id", &P::id),
                                      codec::optional("runsDir", &P::runs_dir),
                                  }};
  return r;
}

infra::Result<nlohmann::json> WorkflowRunDeleteCommand::run(WorkflowRunDeleteParams p,
                                                            const feature::AppContext& context,
                                                            const CallContext&) const {
  // The id becomes part of a path below, so it has to pass this check before run_dir builds the
  // folder to remove.
  CORVANE_RETURN_IF_ERROR(feature::workflow::check_run_id(p.id));
  DeleteResult out;
  CORVANE_ASSIGN_OR_RETURN(out.deleted, context.runs->delete_run(p.id));
  // This does not depend on out.deleted: if the store held no such run, a folder left behind is
  // still dealt with.
  if (p.runs_dir) {
    CORVANE_RETURN_IF_ERROR(
        feature::workflow::remove_run_folder(feature::workflow::run_dir(*p.runs_dir, p.id)));
  }
  return codec::encode_json(out);
}

}  // namespace rpc::commands::workflow

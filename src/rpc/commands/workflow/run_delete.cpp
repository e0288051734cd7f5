/*
 * Deletes one stored run, and its folder when a runs folder is given, through a single feature
 * call, then reports whether anything was deleted.
 */
#include "rpc/commands/workflow/run_delete.h"

#include "feature/app_context.h"
#include "feature/workflow/runs/run_history.h"
#include "infra/codec/record.h"
#include "rpc/commands/results.h"

namespace rpc::commands::workflow {

namespace codec = infra::codec;

const codec::Record<WorkflowRunDeleteParams>& WorkflowRunDeleteParams::record() {
  using P = WorkflowRunDeleteParams;
  // "runsDir" may be left out; when given, it is also checked as a path. The id is required.
  static const codec::Record<P> r{"WorkflowRunDeleteParams", {
      codec::required("id", &P::id),
      codec::path_field(codec::optional("runsDir", &P::runs_dir)),
  }};
  return r;
}

infra::Result<Deleted> WorkflowRunDeleteCommand::run(WorkflowRunDeleteParams p,
                                                     const feature::AppContext& context,
                                                     const CallContext&) const {
  // The optional folder is passed on as it is, so the feature call handles its absence.
  CORVANE_ASSIGN_OR_RETURN(bool deleted,
                           feature::workflow::runs::delete_run_and_folder(context, p.id, p.runs_dir));
  return one_member<"deleted">(deleted);
}

}  // namespace rpc::commands::workflow

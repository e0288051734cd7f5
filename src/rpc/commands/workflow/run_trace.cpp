/*
 * Decodes an id and a runs folder, both required, and hands them to read_checked_run_trace, whose
 * result or error becomes the answer unchanged.
 */
#include "rpc/commands/workflow/run_trace.h"

#include "feature/workflow/runs/run_history.h"
#include "infra/codec/record.h"

namespace rpc::commands::workflow {

namespace codec = infra::codec;

const codec::Record<WorkflowRunTraceParams>& WorkflowRunTraceParams::record() {
  using P = WorkflowRunTraceParams;
  static const codec::Record<P> r{"WorkflowRunTraceParams", {
      codec::required("id", &P::id),
      codec::path_field(codec::required("runsDir", &P::runs_dir)),
  }};
  return r;
}

infra::Result<RunTrace> WorkflowRunTraceCommand::run(WorkflowRunTraceParams p,
                                                     const feature::AppContext&,
                                                     const CallContext&) const {
  // The folder goes first and the id second; both are strings, so a swap would still compile.
  return feature::workflow::runs::read_checked_run_trace(p.runs_dir, p.id);
}

}  // namespace rpc::commands::workflow

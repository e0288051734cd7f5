#pragma once
// workflow.run.trace: a run folder read back as one record (manifest, action log, output previews).

#include <string>

#include "feature/workflow/runs/trace.h"
#include "infra/codec/record_fwd.h"
#include "rpc/commands/params_command.h"

namespace rpc::commands::workflow {

struct WorkflowRunTraceParams {
  std::string id;
  std::string runs_dir;
  static const infra::codec::Record<WorkflowRunTraceParams>& record();
};

using feature::workflow::runs::RunTrace;

class WorkflowRunTraceCommand final : public ParamsCommand<WorkflowRunTraceParams, RunTrace> {
 public:
  std::string_view method() const override { return "workflow.run.trace"; }

 protected:
  infra::Result<RunTrace> run(WorkflowRunTraceParams params, const feature::AppContext& context,
                              const CallContext& call) const override;
};

}  // namespace rpc::commands::workflow

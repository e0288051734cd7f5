#pragma once
// workflow.run.get: the stored run with the given id (no id rule: it is only a key), or null.

#include <optional>
#include <string>

#include "feature/workflow/runs/run.h"
#include "infra/codec/record_fwd.h"
#include "rpc/commands/params_command.h"

namespace rpc::commands::workflow {

struct WorkflowRunGetParams {
  std::string id;
  static const infra::codec::Record<WorkflowRunGetParams>& record();
};

class WorkflowRunGetCommand final
    : public ParamsCommand<WorkflowRunGetParams, std::optional<feature::workflow::runs::WorkflowRun>> {
 public:
  std::string_view method() const override { return "workflow.run.get"; }

 protected:
  infra::Result<std::optional<feature::workflow::runs::WorkflowRun>> run(WorkflowRunGetParams params,
                                                                   const feature::AppContext& context,
                                                                   const CallContext& call) const override;
};

}  // namespace rpc::commands::workflow

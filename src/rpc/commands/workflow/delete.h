#pragma once
// workflow.delete: removes a workflow file from the request's workflows folder alone.

#include <string>

#include "infra/codec/record_fwd.h"
#include "rpc/commands/params_command.h"
#include "rpc/commands/results.h"

namespace rpc::commands::workflow {

struct WorkflowDeleteParams {
  std::string id;
  std::string workspace_root;
  std::string workflows_dir;
  static const infra::codec::Record<WorkflowDeleteParams>& record();
};

class WorkflowDeleteCommand final : public ParamsCommand<WorkflowDeleteParams, Deleted> {
 public:
  std::string_view method() const override { return "workflow.delete"; }

 protected:
  // {"deleted": true} when a file was removed, false when the folder held none.
  infra::Result<Deleted> run(WorkflowDeleteParams params, const feature::AppContext& context,
                             const CallContext& call) const override;
};

}  // namespace rpc::commands::workflow

#pragma once
// workflow.publish: writes a workflow definition into the request's workflows folder, without
// checking its graph, and answers it as decoded (unknown keys gone).

#include <string>

#include "feature/workflow/definition/store.h"
#include "infra/codec/record_fwd.h"
#include "rpc/commands/params_command.h"

namespace rpc::commands::workflow {

struct WorkflowPublishParams {
  feature::workflow::definition::WorkflowDefinition workflow;
  std::string workspace_root;
  std::string workflows_dir;
  static const infra::codec::Record<WorkflowPublishParams>& record();
};

class WorkflowPublishCommand final
    : public ParamsCommand<WorkflowPublishParams, feature::workflow::definition::WorkflowDefinition> {
 public:
  std::string_view method() const override { return "workflow.publish"; }

 protected:
  infra::Result<feature::workflow::definition::WorkflowDefinition> run(WorkflowPublishParams params,
                                                           const feature::AppContext& context,
                                                           const CallContext& call) const override;
};

}  // namespace rpc::commands::workflow

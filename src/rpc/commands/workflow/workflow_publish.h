#pragma once
// workflow.publish: writes a workflow definition into the request's workflows folder, without
// checking its graph, and answers it as decoded (unknown keys gone).

#include "rpc/commands/command.h"

namespace rpc::commands::workflow {

class WorkflowPublishCommand final : public Command {
 public:
  std::string_view method() const override { return "workflow.publish"; }
  infra::Result<nlohmann::json> execute(const nlohmann::json& params,
                                        const infra::AppContext& context,
                                        const CallContext& call) const override;
};

}  // namespace rpc::commands::workflow

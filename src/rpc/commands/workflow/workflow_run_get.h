#pragma once
// workflow.run.get: the stored run with the given id (no id rule: it is only a key), or null.

#include <string>

#include "infra/codec/record.h"
#include "rpc/commands/params_command.h"

namespace rpc::commands::workflow {

struct WorkflowRunGetParams {
  std::string id;
  static const infra::codec::Record<WorkflowRunGetParams>& record();
};

class WorkflowRunGetCommand final : public ParamsCommand<WorkflowRunGetParams> {
 public:
  std::string_view method() const override { return "workflow.run.get"; }

 protected:
  infra::Result<nlohmann::json> run(WorkflowRunGetParams params, const feature::AppContext& context,
                                    const CallContext& call) const override;
};

}  // namespace rpc::commands::workflow

#include "rpc/commands/workflow/workflow_cancel.h"

#include "feature/workflow/cancel.h"

namespace rpc::commands::workflow {

infra::Result<nlohmann::json> WorkflowCancelCommand::execute(const nlohmann::json&,
                                                             const infra::AppContext&,
                                                             const CallContext&) const {
  feature::workflow::request_cancel();
  return nlohmann::json{{"cancelled", true}};
}

}  // namespace rpc::commands::workflow

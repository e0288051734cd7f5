#pragma once
// workflow.get: one workflow definition by id from the request's folders, or null.

#include <optional>
#include <string>

#include "feature/workflow/definition/store.h"
#include "infra/codec/record_fwd.h"
#include "rpc/commands/params_command.h"
#include "rpc/commands/workflow/list_params.h"

namespace rpc::commands::workflow {

// The list's keys stand beside `id`, so this record reads from an object only.
struct WorkflowGetParams {
  std::string id;
  WorkflowListParams list;
  static const infra::codec::Record<WorkflowGetParams>& record();
};

class WorkflowGetCommand final
    : public ParamsCommand<WorkflowGetParams, std::optional<feature::workflow::definition::WorkflowDefinition>> {
 public:
  std::string_view method() const override { return "workflow.get"; }

 protected:
  infra::Result<std::optional<feature::workflow::definition::WorkflowDefinition>> run(
      WorkflowGetParams params, const feature::AppContext& context, const CallContext& call) const override;
};

}  // namespace rpc::commands::workflow

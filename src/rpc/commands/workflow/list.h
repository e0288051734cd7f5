#pragma once
// workflow.list: the workflow summaries of the request's folders, sorted by name, paged on
// request.

#include "feature/workflow/definition/store.h"
#include "rpc/commands/list_result.h"
#include "rpc/commands/params_command.h"
#include "rpc/commands/workflow/list_params.h"

namespace rpc::commands::workflow {

using WorkflowsPage = ListPage<feature::workflow::definition::WorkflowSummary, "workflows">;

class WorkflowListCommand final : public ParamsCommand<WorkflowListParams, WorkflowsPage> {
 public:
  std::string_view method() const override { return "workflow.list"; }

 protected:
  // {"workflows": [...]}, or a page and "nextCursor" when `limit` or `cursor` is given.
  infra::Result<WorkflowsPage> run(WorkflowListParams params, const feature::AppContext& context,
                                   const CallContext& call) const override;
};

}  // namespace rpc::commands::workflow

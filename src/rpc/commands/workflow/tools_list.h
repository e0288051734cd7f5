/*
 * Declares the typed form of the tool listing: run receives decoded folder params and returns a
 * ToolList, so it handles no raw JSON itself.
 */
#pragma once
// workflow.tools.list: the tool summaries of the request's folders, sorted by name; never paged.

#include <optional>
#include <string>

#include "feature/tools/definition.h"
#include "infra/codec/record_fwd.h"
#include "rpc/commands/catalog_folders.h"
#include "rpc/commands/list_result.h"
#include "rpc/commands/params_command.h"

namespace rpc::commands::workflow {

// Adds no fields; the folder members are inherited, and what is new here is a record under this
// struct's own name.
struct WorkflowToolsListParams : ToolFolderParams {
  static const infra::codec::Record<WorkflowToolsListParams>& record();
};

using ToolList = ListPage<feature::tools::ToolSummary, "tools">;

// The "tools" literal is part of the ToolList type, so it has to agree with the one run gives to
// list_result.
class WorkflowToolsListCommand final : public ParamsCommand<WorkflowToolsListParams, ToolList> {
 public:
  std::string_view method() const override { return "workflow.tools.list"; }

 protected:
  // {"tools": [...]}.
  infra::Result<ToolList> run(WorkflowToolsListParams params,
                              const feature::AppContext& context,
                              const CallContext& call) const override;
};

}  // namespace rpc::commands::workflow

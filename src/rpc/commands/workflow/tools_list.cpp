/*
 * Answers the tool listing from typed params: the decoded struct turns itself into store folders
 * through store_params, and list_tools reads from those.
 */
#include "rpc/commands/workflow/tools_list.h"

#include "feature/tools/store.h"
#include "rpc/commands/list_result.h"

namespace rpc::commands::workflow {
namespace {

namespace codec = infra::codec;

}  // namespace

const codec::Record<WorkflowToolsListParams>& WorkflowToolsListParams::record() {
  // The fields come from a shared helper instantiated for this struct, which inherits its folder
  // members rather than declaring them.
  static const codec::Record<WorkflowToolsListParams> r{
      "WorkflowToolsListParams", catalog_folder_fields<WorkflowToolsListParams>()};
  return r;
}

infra::Result<ToolList> WorkflowToolsListCommand::run(WorkflowToolsListParams decoded,
                                                      const feature::AppContext&,
                                                      const CallContext&) const {
  // The two nullopt arguments stand where workflow.list passes its limit and cursor.
  return list_result<"tools">(feature::tools::list_tools(decoded.store_params()), std::nullopt, std::nullopt);
}

}  // namespace rpc::commands::workflow

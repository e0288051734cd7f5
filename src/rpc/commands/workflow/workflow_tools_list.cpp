/*
 * Lists tool summaries from the folders a request names. The three folders are optional keys
 * marked as path fields; run passes them through decode_path to build the store params, and
 * list_tools works from those. The result is wrapped under "tools".
 */
#include "rpc/commands/workflow/workflow_tools_list.h"

#include "feature/tools/store.h"
#include "infra/codec/paths.h"
#include "rpc/commands/list_result.h"

namespace rpc::commands::workflow {
namespace {

namespace codec = infra::codec;

}  // namespace

const codec::Record<WorkflowToolsListParams>& WorkflowToolsListParams::record() {
  static const codec::Record<WorkflowToolsListParams> r{
      "WorkflowToolsListParams",
      {
          codec::path_field(codec::optional("workspaceRoot", &WorkflowToolsListParams::workspace_root)),
          codec::path_field(codec::optional("toolsDir", &WorkflowToolsListParams::tools_dir)),
          codec::path_field(codec::optional("bundledToolsDir", &WorkflowToolsListParams::bundled_tools_dir)),
      }};
  return r;
}

infra::Result<ToolList> WorkflowToolsListCommand::run(WorkflowToolsListParams decoded,
                                                      const feature::AppContext&,
                                                      const CallContext&) const {
  // The values are positional, in the order the record lists them: workspace root, tools folder,
  // bundled folder. The params are not used as folders until decode_path has converted them.
  feature::tools::ToolStoreParams folders{codec::decode_path(decoded.workspace_root),
                                          codec::decode_path(decoded.tools_dir),
                                          codec::decode_path(decoded.bundled_tools_dir)};
  // With nullopt for both limit and cursor, no paging is asked for.
  return list_result<"tools">(feature::tools::list_tools(folders), std::nullopt, std::nullopt);
}

}  // namespace rpc::commands::workflow

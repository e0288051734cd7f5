/*
 * Lists tools from up to three folders named in the request. The JSON params are decoded into
 * optional strings, turned into ToolStoreParams through optional_path, and given to list_tools;
 * the summaries come back under "tools". The application context plays no part in this.
 */
#include "rpc/commands/workflow/tools/workflow_tools_list.h"

#include "feature/tools/store.h"
#include "rpc/commands/list_result.h"

namespace rpc::commands::workflow::tools {
namespace {

namespace codec = infra::codec;

// No key is required, so an empty object still decodes and leaves three empty optionals.
struct WorkflowToolsListParams {
  std::optional<std::string> workspace_root;
  std::optional<std::string> tools_dir;
  std::optional<std::string> bundled_tools_dir;
  static const codec::Record<WorkflowToolsListParams>& record() {
    static const codec::Record<WorkflowToolsListParams> r{
        "WorkflowToolsListParams",
        {
            codec::optional("workspaceRoot", &WorkflowToolsListParams::workspace_root),
            codec::optional("toolsDir", &WorkflowToolsListParams::tools_dir),
            codec::optional("bundledToolsDir", &WorkflowToolsListParams::bundled_tools_dir),
        }};
    return r;
  }
};

}  // namespace

infra::Result<nlohmann::json> WorkflowToolsListCommand::execute(const nlohmann::json& params,
                                                                const infra::AppContext&,
                                                                const CallContext&) const {
  CORVANE_ASSIGN_OR_RETURN(WorkflowToolsListParams decoded,
                           codec::decode_json<WorkflowToolsListParams>(params));
  // The values are positional: workspace root, tools folder, bundled folder. They share one type,
  // so a swap would still compile.
  feature::tools::ToolStoreParams folders{optional_path(decoded.workspace_root),
                                          optional_path(decoded.tools_dir),
                                          optional_path(decoded.bundled_tools_dir)};
  // The two nullopt arguments mean that neither a limit nor a cursor is applied.
  return list_result("tools", feature::tools::list_tools(folders), std::nullopt, std::nullopt);
}

}  // namespace rpc::commands::workflow::tools

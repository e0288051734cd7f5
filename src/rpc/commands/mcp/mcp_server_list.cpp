/*
 * Lists the configured MCP servers as ready JSON. The record accepts an optional workspace root,
 * and run decodes it and returns the listing's Result directly.
 */
#include "rpc/commands/mcp/mcp_server_list.h"

#include "infra/codec/paths.h"
#include "infra/mcp/client.h"

namespace rpc::commands::mcp {

namespace codec = infra::codec;

const codec::Record<McpServerListParams>& McpServerListParams::record() {
  static const codec::Record<McpServerListParams> r{"McpServerListParams", {
      codec::path_field(codec::optional("workspaceRoot", &McpServerListParams::workspace_root)),
  }};
  return r;
}

// Context and call are unnamed because the listing depends on the workspace root alone; no cancel
// token is passed on.
infra::Result<nlohmann::json> McpServerListCommand::run(McpServerListParams params,
                                                        const feature::AppContext&,
                                                        const CallContext&) const {
  return infra::mcp::list_mcp_servers_json(codec::decode_path(params.workspace_root));
}

}  // namespace rpc::commands::mcp

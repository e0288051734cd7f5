/*
 * Lists the configured MCP servers as a typed result. The optional workspace root is decoded to a
 * path, the servers are fetched in masked form, and the list is wrapped under one key.
 */
#include "rpc/commands/mcp/server_list.h"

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

infra::Result<ServerList> McpServerListCommand::run(McpServerListParams params,
                                                    const feature::AppContext&,
                                                    const CallContext&) const {
  CORVANE_ASSIGN_OR_RETURN(
      auto servers, infra::mcp::list_masked_mcp_servers(codec::decode_path(params.workspace_root)));
  // The list is moved, not copied, into the result, which takes the form {"servers": [...]}.
  return one_member<"servers">(std::move(servers));
}

}  // namespace rpc::commands::mcp

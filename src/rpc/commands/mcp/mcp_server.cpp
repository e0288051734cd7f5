/*
 * Lists the configured MCP servers and tests a single one. Both commands take an optional
 * workspace root, decoded to a path before use. The list needs nothing from the context, while the
 * test goes through the context's shared client object.
 */
#include "rpc/commands/mcp/mcp_server.h"

#include "feature/app_context.h"
#include "infra/codec/paths.h"
#include "infra/mcp/client.h"
#include "rpc/commands/list_result.h"

namespace rpc::commands::mcp {

namespace codec = infra::codec;

const codec::Record<McpServerListParams>& McpServerListParams::record() {
  static const codec::Record<McpServerListParams> r{"McpServerListParams", {
      codec::path_field(codec::optional("workspaceRoot", &McpServerListParams::workspace_root)),
  }};
  return r;
}

infra::Result<nlohmann::json> McpServerListCommand::run(McpServerListParams params,
                                                        const feature::AppContext&,
                                                        const CallContext&) const {
  // The Result is returned as it comes, so errors from the listing reach the caller unchanged.
  return infra::mcp::list_mcp_servers_json(codec::decode_path(params.workspace_root));
}

const codec::Record<McpServerTestParams>& McpServerTestParams::record() {
  using P = McpServerTestParams;
  // serverId must be given, but workspaceRoot may be left out, as in the list request.
  static const codec::Record<P> r{"McpServerTestParams", {
      codec::required("serverId", &P::server_id),
      codec::path_field(codec::optional("workspaceRoot", &P::workspace_root)),
  }};
  return r;
}

infra::Result<nlohmann::json> McpServerTestCommand::run(McpServerTestParams params,
                                                        const feature::AppContext& context,
                                                        const CallContext& call) const {
  // The cancel token is the only thing passed here that can cut a test short, so dropping it would
  // leave a silent server waiting on.
  return context.mcp_clients->test_server(params.server_id, codec::decode_path(params.workspace_root),
                                          call.cancel);
}

}  // namespace rpc::commands::mcp

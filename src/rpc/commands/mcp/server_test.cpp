/*
 * Tests one configured MCP server by passing the decoded id and workspace root to the context's
 * MCP clients, whose report or error is returned unchanged.
 */
#include "rpc/commands/mcp/server_test.h"

#include "feature/app_context.h"
#include "infra/codec/paths.h"
#include "infra/mcp/client.h"

namespace rpc::commands::mcp {

namespace codec = infra::codec;

const codec::Record<McpServerTestParams>& McpServerTestParams::record() {
  using P = McpServerTestParams;
  static const codec::Record<P> r{"McpServerTestParams", {
      codec::required("serverId", &P::server_id),
      codec::path_field(codec::optional("workspaceRoot", &P::workspace_root)),
  }};
  return r;
}

// Ties the default call limit to the MCP client's own constant, so changing one without the other
// stops the build.
static_assert(feature::CallLimits{}.mcp_server_test == infra::mcp::kServerTestTimeout);

infra::Result<ServerTestReport> McpServerTestCommand::run(McpServerTestParams params,
                                                          const feature::AppContext& context,
                                                          const CallContext& call) const {
  // The request's cancel token goes along with the limit, so the test can end before the limit is
  // reached.
  return context.mcp_clients().test_server(params.server_id, codec::decode_path(params.workspace_root),
                                           context.limits().mcp_server_test, call.cancel);
}

}  // namespace rpc::commands::mcp

#pragma once
// mcp.server.test: whether one of the configured MCP servers answers, and the tools it lists.
// Writes nothing.

#include <optional>
#include <string>

#include "infra/codec/record_fwd.h"
#include "infra/mcp/client.h"
#include "rpc/commands/params_command.h"

namespace rpc::commands::mcp {

struct McpServerTestParams {
  std::string server_id;
  std::optional<std::string> workspace_root;
  static const infra::codec::Record<McpServerTestParams>& record();
};

using infra::mcp::ServerTestReport;

// No time limit of its own; the request's stop token ends the test (and a stdio server).
class McpServerTestCommand final : public ParamsCommand<McpServerTestParams, ServerTestReport> {
 public:
  std::string_view method() const override { return "mcp.server.test"; }
  Runs runs() const override { return Runs::elastic_pool; }  // the MCP server

 protected:
  infra::Result<ServerTestReport> run(McpServerTestParams params,
                                      const feature::AppContext& context,
                                      const CallContext& call) const override;
};

}  // namespace rpc::commands::mcp

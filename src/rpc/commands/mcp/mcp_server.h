#pragma once
// mcp.server.list and mcp.server.test: the outside MCP servers the user configured, and a
// check that one of them answers and lists its tools. Neither writes anything.

#include <optional>
#include <string>

#include "infra/codec/record.h"
#include "rpc/commands/params_command.h"

namespace rpc::commands::mcp {

struct McpServerListParams {
  std::optional<std::string> workspace_root;
  static const infra::codec::Record<McpServerListParams>& record();
};

class McpServerListCommand final : public ParamsCommand<McpServerListParams> {
 public:
  std::string_view method() const override { return "mcp.server.list"; }

 protected:
  infra::Result<nlohmann::json> run(McpServerListParams params, const feature::AppContext& context,
                                    const CallContext& call) const override;
};

struct McpServerTestParams {
  std::string server_id;
  std::optional<std::string> workspace_root;
  static const infra::codec::Record<McpServerTestParams>& record();
};

// No time limit of its own; the request's stop token ends the test (and a stdio server).
class McpServerTestCommand final : public ParamsCommand<McpServerTestParams> {
 public:
  std::string_view method() const override { return "mcp.server.test"; }
  bool waits_outside() const override { return true; }  // the MCP server

 protected:
  infra::Result<nlohmann::json> run(McpServerTestParams params, const feature::AppContext& context,
                                    const CallContext& call) const override;
};

}  // namespace rpc::commands::mcp

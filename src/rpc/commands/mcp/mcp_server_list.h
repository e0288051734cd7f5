/*
 * Declares the list command and its parameters. With no result type given to the base class, run
 * returns plain JSON.
 */
#pragma once
// mcp.server.list: the outside MCP servers the user configured. Writes nothing.

#include <optional>
#include <string>

#include "infra/codec/record.h"
#include "rpc/commands/params_command.h"

namespace rpc::commands::mcp {

struct McpServerListParams {
  // May be absent, so a request without a workspace is still valid.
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

}  // namespace rpc::commands::mcp

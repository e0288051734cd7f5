#pragma once
// mcp.server.list: the outside MCP servers the user configured. Writes nothing.

#include <optional>
#include <string>
#include <vector>

#include "infra/codec/record_fwd.h"
#include "infra/mcp/config.h"
#include "rpc/commands/params_command.h"
#include "rpc/commands/results.h"

namespace rpc::commands::mcp {

struct McpServerListParams {
  std::optional<std::string> workspace_root;
  static const infra::codec::Record<McpServerListParams>& record();
};

// {"servers": [...]}, header values and URL passwords masked.
using ServerList = OneMember<"servers", std::vector<infra::mcp::McpServerDefinition>>;

class McpServerListCommand final : public ParamsCommand<McpServerListParams, ServerList> {
 public:
  std::string_view method() const override { return "mcp.server.list"; }

 protected:
  infra::Result<ServerList> run(McpServerListParams params, const feature::AppContext& context,
                                const CallContext& call) const override;
};

}  // namespace rpc::commands::mcp

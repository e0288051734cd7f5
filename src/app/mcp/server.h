#pragma once
// OrvikMcpServer: what the sidecar's MCP server offers an outside assistant, free of the
// transport: the handshake, the tools (tools.h), the prompt (prompts.h) and the resources
// (resources.h), and the dispatch of one JSON-RPC request to them through one table of its
// nine methods (initialize, ping and the listings, calls and reads); any other method is
// -32601. A method's params are read through their protocol record, and every answer is a
// protocol record written as a Value (infra/mcp/records.h).
//
// Plain synchronous code run on a work thread, or on the elastic pool for a tool call that may
// wait for a run (waits_outside).

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/mcp/errors.h"
#include "app/mcp/prompts.h"
#include "app/mcp/resources.h"
#include "app/mcp/tools.h"
#include "feature/workflow/delegation/delegated_task.h"
#include "feature/workflow/delegation/mcp_runtime_state.h"
#include "infra/mcp/handler.h"
#include "infra/mcp/jsonrpc.h"
#include "infra/result.h"

namespace app::mcp {

using feature::AppContext;
using feature::workflow::delegation::McpDelegatedTask;
using feature::workflow::delegation::McpRuntimeState;
using infra::AppError;
using infra::Result;
using infra::Status;
namespace codec = infra::codec;
namespace jsonrpc = infra::mcp::jsonrpc;
using jsonrpc::Value;

inline constexpr std::string_view kServerName = "corvane-sidecar";
inline constexpr std::string_view kServerVersion = "0.1.0";

class OrvikMcpServer final : public infra::mcp::McpHandler {
 public:
  explicit OrvikMcpServer(std::shared_ptr<const AppContext> ctx);

  // What the methods answer, each a record written as a Value. The initialize answer is for
  // the negotiated revision.
  Value get_info(std::string_view protocol_version) const;
  Value list_tools() const;
  std::optional<infra::mcp::Tool> get_tool(std::string_view name) const;
  // `arguments` null when the request had none.
  Result<Value> call_tool(std::string_view name, const Value& arguments) const;
  Value list_prompts() const;
  Result<Value> get_prompt(std::string_view name, const Value& arguments) const;
  Value list_resources() const;
  Value list_resource_templates() const;
  Result<Value> read_resource(std::string_view uri) const;

  // One request's answer. For initialize, `negotiated` receives the revision answered.
  jsonrpc::Message handle(const jsonrpc::Request& request,
                          std::string* negotiated = nullptr) const override;
  // A call of a tool that waits (McpTools::Route::waits_outside).
  bool waits_outside(const jsonrpc::Request& request) const override;

  const AppContext& ctx() const { return *ctx_; }
  const McpTools& tools() const { return tools_; }

 private:
  std::shared_ptr<const AppContext> ctx_;
  McpTools tools_;
};

}  // namespace app::mcp

#pragma once
// OrvikMcpServer: what the sidecar's MCP server offers an outside assistant, free of the
// transport. Seven tools (four reads of agents, workflows and runs; claiming, completing and
// failing delegated steps), the prompt "execute-delegated-step", the resources under orvik://,
// and the dispatch of one JSON-RPC request to them (initialize, ping and the handler
// operations; any other method is -32601).
//
// Everything here is plain synchronous code run on a work thread: catalog files and storage
// are read anew on every call, and the delegated-step table guards itself.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "feature/agent/store.h"
#include "feature/workflow/delegated_task.h"
#include "feature/workflow/delegation.h"
#include "feature/workflow/mcp_runtime_state.h"
#include "feature/workflow/store.h"
#include "infra/codec/record.h"
#include "infra/mcp/handler.h"
#include "infra/mcp/jsonrpc.h"
#include "infra/result.h"

namespace feature {
struct AppContext;
}

namespace app::mcp {

using feature::AppContext;
using feature::workflow::McpDelegatedTask;
using feature::workflow::McpRuntimeState;
using infra::AppError;
using infra::Result;
using infra::Status;
namespace codec = infra::codec;
namespace jsonrpc = infra::mcp::jsonrpc;
using jsonrpc::Value;

// ---- tool parameter records: camelCase keys, unknown keys ignored, null as absent ----

struct AgentListToolParams {
  std::optional<std::string> workspace_root;
  std::optional<std::string> agents_dir;
  std::optional<std::string> bundled_agents_dir;
  static const codec::Record<AgentListToolParams>& record();
};

struct AgentGetToolParams {
  std::string id;
  std::optional<std::string> workspace_root;
  std::optional<std::string> agents_dir;
  std::optional<std::string> bundled_agents_dir;
  static const codec::Record<AgentGetToolParams>& record();
};

struct WorkflowGetToolParams {
  std::string id;
  std::optional<std::string> workspace_root;
  std::optional<std::string> workflows_dir;
  std::optional<std::string> bundled_workflows_dir;
  static const codec::Record<WorkflowGetToolParams>& record();
};

struct WorkflowRunGetToolParams {
  std::string id;
  static const codec::Record<WorkflowRunGetToolParams>& record();
};

struct WorkflowStepClaimParams {
  std::string run_id;
  std::uint64_t step_index = 0;
  std::optional<std::string> claimed_by;  // "external-executor" when not given
  static const codec::Record<WorkflowStepClaimParams>& record();
};

struct WorkflowStepCompleteParams {
  std::string run_id;
  std::uint64_t step_index = 0;
  std::string output;
  std::optional<std::string> runs_dir;
  static const codec::Record<WorkflowStepCompleteParams>& record();
};

struct WorkflowStepFailParams {
  std::string run_id;
  std::uint64_t step_index = 0;
  std::string error;
  std::optional<std::string> runs_dir;
  static const codec::Record<WorkflowStepFailParams>& record();
};

// The JSON Schema (draft 2020-12) of a parameter record, as the tool list publishes it: made
// from the record's own field table on first use and kept. Defined for the seven records.
template <class T>
const Value& tool_input_schema();

// The catalog lookups of the read tools: each folder string becomes a path exactly as sent.
feature::agent::AgentStoreParams agent_params_from(const AgentListToolParams& p);
feature::agent::AgentStoreParams agent_params_from_get(const AgentGetToolParams& p);
feature::workflow::WorkflowStoreParams workflow_params_from(const WorkflowGetToolParams& p);

// ---- errors ----

// The one place an error becomes an MCP error answer: the server's own refusals of a request
// (InvalidParams, made by refuse()) are -32602 with their text; every other error, among them
// what a feature returned (carried by failed()), is -32603 with its text.
jsonrpc::ErrorObject to_mcp_error(const AppError& error);
// A refusal of the request itself: a tool, prompt or resource that is not there, arguments
// that do not read.
AppError refuse(std::string text);
// A feature's error as the MCP answer shows it: its display text ("Invalid params: ...").
AppError failed(const AppError& error);

// ---- the handler ----

// Tool metadata: name, description, input schema.
struct ToolInfo {
  std::string name;
  std::string description;
  Value input_schema;
};

inline constexpr std::string_view kServerName = "corvane-sidecar";
inline constexpr std::string_view kServerVersion = "0.1.0";
class OrvikMcpServer final : public infra::mcp::McpHandler {
 public:
  // A tool operation: the argument object (already checked to be an object) in, the text of
  // the one content item or the error out.
  using ToolOperation = std::function<Result<std::string>(const OrvikMcpServer&, const Value&)>;
  struct ToolRoute {
    ToolInfo info;
    ToolOperation operation;
    const codec::RequestRecord* arguments = nullptr;  // the record the arguments decode into
  };

  explicit OrvikMcpServer(std::shared_ptr<const AppContext> ctx);

  static std::vector<ToolRoute> tool_router();

  // The initialize answer for the negotiated revision.
  Value get_info(std::string_view protocol_version) const;
  Value list_tools() const;
  std::optional<ToolInfo> get_tool(std::string_view name) const;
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

  // The tool operations.
  Result<std::string> agent_list(const AgentListToolParams& p) const;
  Result<std::string> agent_get(const AgentGetToolParams& p) const;
  Result<std::string> workflow_get(const WorkflowGetToolParams& p) const;
  Result<std::string> workflow_run_get(const WorkflowRunGetToolParams& p) const;
  Result<std::string> workflow_step_claim(const WorkflowStepClaimParams& p) const;
  Result<std::string> workflow_step_complete(const WorkflowStepCompleteParams& p) const;
  Result<std::string> workflow_step_fail(const WorkflowStepFailParams& p) const;

  const AppContext& ctx() const { return *ctx_; }

 private:
  std::shared_ptr<const AppContext> ctx_;
  std::vector<ToolRoute> router_;
};

// The prompt's user message.
std::string build_delegated_user_message(const McpDelegatedTask& task);

}  // namespace app::mcp

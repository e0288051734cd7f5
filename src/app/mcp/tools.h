#pragma once
// McpTools: the seven tools the MCP server offers an outside assistant: four reads (agents,
// one workflow, one run) and claiming, completing and failing a delegated step. One table of
// routes names each tool, its description, the record its arguments decode into, its
// operation and whether it waits; the listing, the call and the choice of pool all read it.
//
// Plain synchronous code for a work thread: catalog files and storage are read anew on every
// call, and the delegated-step table guards itself. Completing and failing a step hold its
// run, which waits for an execution of the run that is ending (up to a couple of seconds):
// those two run on the elastic pool.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "infra/codec/record.h"
#include "infra/mcp/jsonrpc.h"
#include "infra/mcp/records.h"
#include "infra/result.h"
#include "rpc/commands/catalog_folders.h"

namespace feature {
class AppContext;
}

namespace app::mcp {

using infra::Result;

// ---- tool parameter records: camelCase keys, unknown keys ignored, null as absent ----

struct AgentListToolParams : rpc::commands::AgentFolderParams {
  static const infra::codec::Record<AgentListToolParams>& record();
};

struct AgentGetToolParams : rpc::commands::AgentFolderParams {
  std::string id;
  static const infra::codec::Record<AgentGetToolParams>& record();
};

struct WorkflowGetToolParams : rpc::commands::WorkflowFolderParams {
  std::string id;
  static const infra::codec::Record<WorkflowGetToolParams>& record();
};

struct WorkflowRunGetToolParams {
  std::string id;
  static const infra::codec::Record<WorkflowRunGetToolParams>& record();
};

struct WorkflowStepClaimParams {
  std::string run_id;
  std::uint64_t step_index = 0;
  std::optional<std::string> claimed_by;  // "external-executor" when not given
  static const infra::codec::Record<WorkflowStepClaimParams>& record();
};

struct WorkflowStepCompleteParams {
  std::string run_id;
  std::uint64_t step_index = 0;
  std::string output;
  std::optional<std::string> runs_dir;
  static const infra::codec::Record<WorkflowStepCompleteParams>& record();
};

struct WorkflowStepFailParams {
  std::string run_id;
  std::uint64_t step_index = 0;
  std::string error;
  std::optional<std::string> runs_dir;
  static const infra::codec::Record<WorkflowStepFailParams>& record();
};

// The JSON Schema (draft 2020-12) of a parameter record, as the tool list publishes it: made
// from the record's own field table on first use and kept. Defined for the seven records.
template <class T>
const infra::mcp::jsonrpc::Value& tool_input_schema();

class McpTools {
 public:
  // A tool operation: the arguments (an empty object when none were given) in, the text of
  // the one content item or the error out; arguments that are no object do not decode.
  using Operation =
      std::function<Result<std::string>(const McpTools&, const infra::mcp::jsonrpc::Value&)>;
  struct Route {
    infra::mcp::Tool info;
    Operation operation;
    const infra::codec::RequestRecord* arguments = nullptr;  // the record the arguments decode into
    bool waits_outside = false;  // may wait for the run it holds (see the unit's note)
  };

  // `ctx` must outlive every call.
  explicit McpTools(std::shared_ptr<const feature::AppContext> ctx);

  // The table, in the order it is declared.
  static std::vector<Route> routes();

  // Every tool, sorted by name.
  infra::mcp::ListToolsResult list() const;
  // The tool of that exact name, if any.
  const infra::mcp::Tool* find(std::string_view name) const;
  // Whether a call of the tool of that name may wait for a run; false for no tool.
  bool waits_outside(std::string_view name) const;
  // Calls a tool with its arguments (null when the request had none): the text of its one
  // content item, or "tool not found", the arguments' decoding message, the tool's error.
  Result<infra::mcp::CallToolResult> call(std::string_view name,
                                          const infra::mcp::jsonrpc::Value& arguments) const;

  // The tool operations.
  Result<std::string> agent_list(const AgentListToolParams& p) const;
  Result<std::string> agent_get(const AgentGetToolParams& p) const;
  Result<std::string> workflow_get(const WorkflowGetToolParams& p) const;
  Result<std::string> workflow_run_get(const WorkflowRunGetToolParams& p) const;
  Result<std::string> workflow_step_claim(const WorkflowStepClaimParams& p) const;
  Result<std::string> workflow_step_complete(const WorkflowStepCompleteParams& p) const;
  Result<std::string> workflow_step_fail(const WorkflowStepFailParams& p) const;

 private:
  const Route* route_of(std::string_view name) const;

  std::shared_ptr<const feature::AppContext> ctx_;
  std::vector<Route> routes_;
};

}  // namespace app::mcp

#include "app/mcp/server.h"

#include <algorithm>
#include <utility>

#include "feature/agent/store.h"
#include "feature/app_context.h"
#include "feature/workflow/checkpoint.h"
#include "feature/workflow/run_store.h"
#include "feature/workflow/store.h"
#include "infra/codec/json_writer.h"
#include "infra/codec/paths.h"
#include "infra/codec/time.h"

namespace app::mcp {

namespace fs = std::filesystem;
namespace wf = feature::workflow;
using feature::workflow::comparable_folder;
using feature::workflow::context_uri;
using infra::ok_status;
using feature::agent::AgentStoreParams;
using feature::workflow::WorkflowStoreParams;

// ---------------------------------------------------------------------------------------------
// Parameter records.

const codec::Record<AgentListToolParams>& AgentListToolParams::record() {
  using P = AgentListToolParams;
  static const codec::Record<P> r{"AgentListToolParams", {
      codec::path_field(codec::optional("workspaceRoot", &P::workspace_root)),
      codec::path_field(codec::optional("agentsDir", &P::agents_dir)),
      codec::path_field(codec::optional("bundledAgentsDir", &P::bundled_agents_dir)),
  }};
  return r;
}

const codec::Record<AgentGetToolParams>& AgentGetToolParams::record() {
  using P = AgentGetToolParams;
  static const codec::Record<P> r{"AgentGetToolParams", {
      codec::required("id", &P::id),
      codec::path_field(codec::optional("workspaceRoot", &P::workspace_root)),
      codec::path_field(codec::optional("agentsDir", &P::agents_dir)),
      codec::path_field(codec::optional("bundledAgentsDir", &P::bundled_agents_dir)),
  }};
  return r;
}

const codec::Record<WorkflowGetToolParams>& WorkflowGetToolParams::record() {
  using P = WorkflowGetToolParams;
  static const codec::Record<P> r{"WorkflowGetToolParams", {
      codec::required("id", &P::id),
      codec::path_field(codec::optional("workspaceRoot", &P::workspace_root)),
      codec::path_field(codec::optional("workflowsDir", &P::workflows_dir)),
      codec::path_field(codec::optional("bundledWorkflowsDir", &P::bundled_workflows_dir)),
  }};
  return r;
}

const codec::Record<WorkflowRunGetToolParams>& WorkflowRunGetToolParams::record() {
  using P = WorkflowRunGetToolParams;
  static const codec::Record<P> r{"WorkflowRunGetToolParams", {codec::required("id", &P::id)}};
  return r;
}

const codec::Record<WorkflowStepClaimParams>& WorkflowStepClaimParams::record() {
  using P = WorkflowStepClaimParams;
  static const codec::Record<P> r{"WorkflowStepClaimParams", {
      codec::required("runId", &P::run_id),
      codec::required("stepIndex", &P::step_index),
      codec::optional("claimedBy", &P::claimed_by),
  }};
  return r;
}

const codec::Record<WorkflowStepCompleteParams>& WorkflowStepCompleteParams::record() {
  using P = WorkflowStepCompleteParams;
  static const codec::Record<P> r{"WorkflowStepCompleteParams", {
      codec::required("runId", &P::run_id),
      codec::required("stepIndex", &P::step_index),
      codec::required("output", &P::output),
      codec::path_field(codec::optional("runsDir", &P::runs_dir)),
  }};
  return r;
}

const codec::Record<WorkflowStepFailParams>& WorkflowStepFailParams::record() {
  using P = WorkflowStepFailParams;
  static const codec::Record<P> r{"WorkflowStepFailParams", {
      codec::required("runId", &P::run_id),
      codec::required("stepIndex", &P::step_index),
      codec::required("error", &P::error),
      codec::path_field(codec::optional("runsDir", &P::runs_dir)),
  }};
  return r;
}

// ---------------------------------------------------------------------------------------------
// Schemas: read off the record's field table, so a field added to a record shows in its schema.

template <class T>
const Value& tool_input_schema() {
  static const Value schema = codec::schema_document(T::record());
  return schema;
}

template const Value& tool_input_schema<AgentListToolParams>();
template const Value& tool_input_schema<AgentGetToolParams>();
template const Value& tool_input_schema<WorkflowGetToolParams>();
template const Value& tool_input_schema<WorkflowRunGetToolParams>();
template const Value& tool_input_schema<WorkflowStepClaimParams>();
template const Value& tool_input_schema<WorkflowStepCompleteParams>();
template const Value& tool_input_schema<WorkflowStepFailParams>();

// ---------------------------------------------------------------------------------------------
// Errors.

jsonrpc::ErrorObject to_mcp_error(const AppError& error) {
  const std::int64_t code =
      error.kind() == infra::ErrorKind::InvalidParams ? jsonrpc::kInvalidParams : jsonrpc::kInternalError;
  return {code, error.message(), std::nullopt};
}

AppError refuse(std::string text) { return AppError::invalid_params(std::move(text)); }
AppError failed(const AppError& error) { return AppError::internal(error.display()); }

namespace {

using infra::codec::decode_path;

// Digits only, within 64 bits.
std::optional<std::uint64_t> parse_index(std::string_view text) {
  if (text.empty() || text.size() > 20) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

Value text_content(std::string text) {
  Value item = Value::object();
  item["type"] = "text";
  item["text"] = std::move(text);
  return item;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The handler.

namespace {

template <class P, Result<std::string> (OrvikMcpServer::*Op)(const P&) const>
OrvikMcpServer::ToolRoute route(std::string name, std::string description) {
  OrvikMcpServer::ToolOperation operation = [](const OrvikMcpServer& server,
                                               const Value& arguments) -> Result<std::string> {
    const nlohmann::json plain(arguments);
    if (!plain.is_object()) {
      // The array form of a record is no tool's argument form.
      codec::ValueInput in;
      return refuse("failed to deserialize parameters: invalid type: " +
                            codec::describe(in, &plain) + ", expected " + P::record().expected());
    }
    auto decoded = codec::decode_request<P>(plain);
    if (!decoded.ok()) {
      return refuse("failed to deserialize parameters: " + decoded.error().message());
    }
    return (server.*Op)(*decoded);
  };
  return {ToolInfo{std::move(name), std::move(description), tool_input_schema<P>()},
          std::move(operation), &codec::request_record<P>()};
}

constexpr std::string_view kInstructions =
    "CorvaneOrvik MCP server \u2014 manage agents and delegated workflow steps for external AI "
    "executors (Claude Code, Cursor, Copilot).";
constexpr std::string_view kPromptName = "execute-delegated-step";

Value tool_value(const ToolInfo& tool) {
  Value out = Value::object();
  out["name"] = tool.name;
  out["description"] = tool.description;
  out["inputSchema"] = tool.input_schema;
  return out;
}

}  // namespace

std::vector<OrvikMcpServer::ToolRoute> OrvikMcpServer::tool_router() {
  std::vector<ToolRoute> router;
  router.reserve(7);
  router.push_back(route<AgentListToolParams, &OrvikMcpServer::agent_list>(
      "agent_list", "List CorvaneOrvik agent definitions"));
  router.push_back(route<AgentGetToolParams, &OrvikMcpServer::agent_get>(
      "agent_get", "Get a CorvaneOrvik agent definition by id"));
  router.push_back(route<WorkflowGetToolParams, &OrvikMcpServer::workflow_get>(
      "workflow_get", "Get a CorvaneOrvik workflow definition by id"));
  router.push_back(route<WorkflowRunGetToolParams, &OrvikMcpServer::workflow_run_get>(
      "workflow_run_get", "Get a CorvaneOrvik workflow run status"));
  router.push_back(route<WorkflowStepClaimParams, &OrvikMcpServer::workflow_step_claim>(
      "workflow_step_claim", "Claim a delegated MCP workflow step for external execution"));
  router.push_back(route<WorkflowStepCompleteParams, &OrvikMcpServer::workflow_step_complete>(
      "workflow_step_complete", "Report successful completion of a delegated MCP workflow step"));
  router.push_back(route<WorkflowStepFailParams, &OrvikMcpServer::workflow_step_fail>(
      "workflow_step_fail", "Report failure of a delegated MCP workflow step"));
  return router;
}

OrvikMcpServer::OrvikMcpServer(std::shared_ptr<const AppContext> ctx)
    : ctx_(std::move(ctx)), router_(tool_router()) {}

Value OrvikMcpServer::get_info(std::string_view protocol_version) const {
  Value info = Value::object();
  info["protocolVersion"] = protocol_version;
  Value capabilities = Value::object();
  capabilities["prompts"] = Value::object();
  capabilities["resources"] = Value::object();
  capabilities["tools"] = Value::object();
  info["capabilities"] = std::move(capabilities);
  Value server = Value::object();
  server["name"] = kServerName;
  server["version"] = kServerVersion;
  info["serverInfo"] = std::move(server);
  info["instructions"] = kInstructions;
  return info;
}

Value OrvikMcpServer::list_tools() const {
  std::vector<const ToolInfo*> sorted;
  for (const auto& r : router_) sorted.push_back(&r.info);
  std::sort(sorted.begin(), sorted.end(), [](const ToolInfo* a, const ToolInfo* b) { return a->name < b->name; });
  Value tools = Value::array();
  for (const ToolInfo* t : sorted) tools.push_back(tool_value(*t));
  Value out = Value::object();
  out["tools"] = std::move(tools);
  return out;
}

std::optional<ToolInfo> OrvikMcpServer::get_tool(std::string_view name) const {
  for (const auto& r : router_) {
    if (r.info.name == name) return r.info;
  }
  return std::nullopt;
}

Result<Value> OrvikMcpServer::call_tool(std::string_view name, const Value& arguments) const {
  const ToolRoute* found = nullptr;
  for (const auto& r : router_) {
    if (r.info.name == name) found = &r;
  }
  if (found == nullptr) return refuse("tool not found");
  static const Value kEmpty = Value::object();
  const Value& args = arguments.is_null() ? kEmpty : arguments;
  CORVANE_ASSIGN_OR_RETURN(std::string text, found->operation(*this, args));
  Value result = Value::object();
  result["content"] = Value::array({text_content(std::move(text))});
  return result;
}

// ---- read tools ----

namespace {

// The three folder strings of a record, as paths exactly as sent.
template <class P>
AgentStoreParams agent_params(const P& p) {
  return {decode_path(p.workspace_root), decode_path(p.agents_dir), decode_path(p.bundled_agents_dir)};
}

}  // namespace

AgentStoreParams agent_params_from(const AgentListToolParams& p) { return agent_params(p); }
AgentStoreParams agent_params_from_get(const AgentGetToolParams& p) { return agent_params(p); }
WorkflowStoreParams workflow_params_from(const WorkflowGetToolParams& p) {
  return {decode_path(p.workspace_root), decode_path(p.workflows_dir), decode_path(p.bundled_workflows_dir)};
}

Result<std::string> OrvikMcpServer::agent_list(const AgentListToolParams& p) const {
  return codec::encode_pretty_json(feature::agent::list_agents(agent_params_from(p)));
}

Result<std::string> OrvikMcpServer::agent_get(const AgentGetToolParams& p) const {
  auto agent = feature::agent::get_agent(p.id, agent_params_from_get(p));
  if (!agent.ok()) return failed(agent.error());
  if (!*agent) return refuse("agent not found: " + p.id);
  return codec::encode_pretty_json(**agent);
}

Result<std::string> OrvikMcpServer::workflow_get(const WorkflowGetToolParams& p) const {
  auto workflow = feature::workflow::get_workflow(p.id, workflow_params_from(p));
  if (!workflow.ok()) return failed(workflow.error());
  if (!*workflow) return refuse("workflow not found: " + p.id);
  return codec::encode_pretty_json(**workflow);
}

Result<std::string> OrvikMcpServer::workflow_run_get(const WorkflowRunGetToolParams& p) const {
  auto run = ctx_->runs->get_run(p.id);
  if (!run.ok()) return failed(run.error());
  return codec::encode_json_text(*run);
}

// ---- delegated-step tools ----

Result<std::string> OrvikMcpServer::workflow_step_claim(const WorkflowStepClaimParams& p) const {
  auto task = wf::claim_delegated_step(*ctx_, *ctx_->mcp_state, p.run_id, p.step_index,
                                       p.claimed_by.value_or("external-executor"));
  if (!task.ok()) return failed(task.error());
  return codec::encode_pretty_json(*task);
}

Result<std::string> OrvikMcpServer::workflow_step_complete(const WorkflowStepCompleteParams& p) const {
  auto result = wf::complete_delegated_step(*ctx_, *ctx_->mcp_state, p.run_id, p.step_index,
                                            p.output, decode_path(p.runs_dir), std::nullopt);
  if (!result.ok()) return failed(result.error());
  return codec::encode_pretty_json(*result);
}

Result<std::string> OrvikMcpServer::workflow_step_fail(const WorkflowStepFailParams& p) const {
  Status done = wf::fail_delegated_step(*ctx_, *ctx_->mcp_state, p.run_id, p.step_index, p.error,
                                        decode_path(p.runs_dir));
  if (!done.ok()) return failed(done.error());
  Value out = Value::object();
  out["failed"] = true;
  out["runId"] = p.run_id;
  return codec::to_compact(out);
}

// ---- prompt ----

std::string build_delegated_user_message(const McpDelegatedTask& task) {
  return task.user_prompt + "\n\n---\nInitial input:\n" + task.initial_input +
         "\n\nPrevious output:\n" + task.previous_output;
}

Value OrvikMcpServer::list_prompts() const {
  auto argument = [](std::string_view name, std::string_view description) {
    Value a = Value::object();
    a["name"] = name;
    a["description"] = description;
    a["required"] = true;
    return a;
  };
  Value prompt = Value::object();
  prompt["name"] = kPromptName;
  prompt["description"] = "Prompt template for executing a delegated CorvaneOrvik workflow step";
  prompt["arguments"] = Value::array({argument("runId", "Workflow run id"), argument("stepIndex", "Step index")});
  Value out = Value::object();
  out["prompts"] = Value::array({std::move(prompt)});
  return out;
}

Result<Value> OrvikMcpServer::get_prompt(std::string_view name, const Value& arguments) const {
  if (name != kPromptName) return refuse("unknown prompt: " + std::string(name));
  static const Value kEmpty = Value::object();
  const Value& args = arguments.is_object() ? arguments : kEmpty;
  auto pick = [&](const char* camel, const char* snake) -> const Value* {
    if (auto it = args.find(camel); it != args.end()) return &*it;
    if (auto it = args.find(snake); it != args.end()) return &*it;
    return nullptr;
  };
  const Value* run = pick("runId", "run_id");
  if (run == nullptr || !run->is_string()) return refuse("runId is required");
  const Value* step = pick("stepIndex", "step_index");
  std::optional<std::uint64_t> index;
  if (step != nullptr && step->is_string()) index = parse_index(step->get_ref<const std::string&>());
  if (!index) return refuse("stepIndex is required");
  const std::string& run_id = run->get_ref<const std::string&>();
  auto offered = wf::offered_task(*ctx_, *ctx_->mcp_state, run_id, *index);
  if (!offered.ok()) return refuse(offered.error().message());
  const std::optional<McpDelegatedTask>& task = *offered;
  if (!task) return refuse("no delegated task for " + McpRuntimeState::task_key(run_id, *index));

  auto message = [](std::string_view role, std::string text) {
    Value m = Value::object();
    m["role"] = role;
    m["content"] = text_content(std::move(text));
    return m;
  };
  Value out = Value::object();
  out["description"] = "Execute delegated step for agent " + task->agent_name;
  out["messages"] = Value::array(
      {message("assistant", task->system_prompt), message("user", build_delegated_user_message(*task))});
  return out;
}

// ---- resources ----

Value OrvikMcpServer::list_resources() const {
  Value resources = Value::array();
  for (const McpDelegatedTask& task : wf::offered_tasks(*ctx_, *ctx_->mcp_state)) {
    Value r = Value::object();
    r["uri"] = context_uri(task.run_id, task.step_index);
    r["name"] = task.agent_name + " step " + std::to_string(task.step_index);
    r["description"] = "Delegated workflow step for agent " + task.agent_id;
    r["mimeType"] = "application/json";
    resources.push_back(std::move(r));
  }
  Value out = Value::object();
  out["resources"] = std::move(resources);
  return out;
}

Value OrvikMcpServer::list_resource_templates() const {
  auto item = [](std::string_view uri, std::string_view name, std::string_view description,
                 std::string_view mime) {
    Value t = Value::object();
    t["uriTemplate"] = uri;
    t["name"] = name;
    t["description"] = description;
    t["mimeType"] = mime;
    return t;
  };
  Value out = Value::object();
  out["resourceTemplates"] = Value::array({
      item("orvik://agents/{id}", "Agent definition", "CorvaneOrvik agent YAML", "application/yaml"),
      item("orvik://workflows/{id}", "Workflow definition", "CorvaneOrvik workflow YAML", "application/yaml"),
      item("orvik://runs/{runId}/steps/{index}/context", "Delegated step context",
           "Prompt and context for a delegated MCP step", "application/json"),
  });
  return out;
}

Result<Value> OrvikMcpServer::read_resource(std::string_view uri) const {
  auto contents = [&](std::string_view mime, std::string text) {
    Value c = Value::object();
    c["uri"] = uri;
    c["mimeType"] = mime;
    c["text"] = std::move(text);
    Value out = Value::object();
    out["contents"] = Value::array({std::move(c)});
    return out;
  };
  constexpr std::string_view kAgents = "orvik://agents/";
  constexpr std::string_view kWorkflows = "orvik://workflows/";
  constexpr std::string_view kRuns = "orvik://runs/";
  constexpr std::string_view kContext = "/context";
  constexpr std::string_view kSteps = "/steps/";

  if (uri.starts_with(kAgents)) {
    const std::string id(uri.substr(kAgents.size()));
    auto agent = feature::agent::get_agent(id, AgentStoreParams{});
    if (!agent.ok()) return failed(agent.error());
    if (!*agent) return refuse("agent not found: " + id);
    return contents("application/yaml", codec::encode_yaml(**agent));
  }
  if (uri.starts_with(kWorkflows)) {
    const std::string id(uri.substr(kWorkflows.size()));
    auto workflow = feature::workflow::get_workflow(id, WorkflowStoreParams{});
    if (!workflow.ok()) return failed(workflow.error());
    if (!*workflow) return refuse("workflow not found: " + id);
    return contents("application/yaml", codec::encode_yaml(**workflow));
  }
  if (uri.starts_with(kRuns) && uri.ends_with(kContext)) {
    std::string_view rest = uri;
    while (rest.starts_with(kRuns)) rest.remove_prefix(kRuns.size());
    while (rest.ends_with(kContext)) rest.remove_suffix(kContext.size());
    const std::size_t at = rest.find(kSteps);
    if (at != std::string_view::npos && rest.find(kSteps, at + kSteps.size()) == std::string_view::npos) {
      const std::string run_id(rest.substr(0, at));
      auto index = parse_index(rest.substr(at + kSteps.size()));
      if (!index) return refuse("invalid step index in URI");
      auto offered = wf::offered_task(*ctx_, *ctx_->mcp_state, run_id, *index);
      if (!offered.ok()) return refuse(offered.error().message());
      if (!*offered) return refuse("no task for " + McpRuntimeState::task_key(run_id, *index));
      return contents("application/json", codec::encode_pretty_json(**offered));
    }
  }
  return refuse("unknown resource URI: " + std::string(uri));
}

// ---- dispatch ----

namespace {

jsonrpc::Message answer(const Value& id, Result<Value> result) {
  if (!result.ok()) {
    jsonrpc::ErrorObject error = to_mcp_error(result.error());
    return jsonrpc::error(id, error.code, std::move(error.message));
  }
  return jsonrpc::result(id, std::move(result).value());
}

// A member of the params object, or null.
const Value& member(const std::optional<Value>& params, const char* key) {
  static const Value kNull;
  if (!params || !params->is_object()) return kNull;
  auto it = params->find(key);
  return it == params->end() ? kNull : *it;
}

}  // namespace

jsonrpc::Message OrvikMcpServer::handle(const jsonrpc::Request& request, std::string* negotiated) const {
  const Value& id = request.id;
  const std::string& method = request.method;
  if (method == "initialize") {
    const Value& version = member(request.params, "protocolVersion");
    if (!version.is_string()) {
      return jsonrpc::error(id, jsonrpc::kInvalidParams, "initialize needs a protocolVersion string");
    }
    std::string answered = infra::mcp::negotiate_protocol_version(version.get_ref<const std::string&>());
    if (negotiated != nullptr) *negotiated = answered;
    return jsonrpc::result(id, get_info(answered));
  }
  if (method == "ping") return jsonrpc::result(id, Value::object());
  if (method == "tools/list") return jsonrpc::result(id, list_tools());
  if (method == "tools/call") {
    const Value& name = member(request.params, "name");
    if (!name.is_string()) return jsonrpc::error(id, jsonrpc::kInvalidParams, "tools/call needs a tool name");
    return answer(id, call_tool(name.get_ref<const std::string&>(), member(request.params, "arguments")));
  }
  if (method == "prompts/list") return jsonrpc::result(id, list_prompts());
  if (method == "prompts/get") {
    const Value& name = member(request.params, "name");
    if (!name.is_string()) return jsonrpc::error(id, jsonrpc::kInvalidParams, "prompts/get needs a prompt name");
    return answer(id, get_prompt(name.get_ref<const std::string&>(), member(request.params, "arguments")));
  }
  if (method == "resources/list") return jsonrpc::result(id, list_resources());
  if (method == "resources/templates/list") return jsonrpc::result(id, list_resource_templates());
  if (method == "resources/read") {
    const Value& uri = member(request.params, "uri");
    if (!uri.is_string()) return jsonrpc::error(id, jsonrpc::kInvalidParams, "resources/read needs a uri");
    return answer(id, read_resource(uri.get_ref<const std::string&>()));
  }
  return jsonrpc::error(id, jsonrpc::kMethodNotFound, "Method not found");
}

}  // namespace app::mcp

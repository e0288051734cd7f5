/*
 * Answers one JSON-RPC request at a time. handle() looks the method up in a constant table, and
 * the entry found decodes the params, calls the matching public method of the server and wraps its
 * value or error under the request's id. waits_outside() reads the same table, so a caller can
 * choose where to run a request before handing it to handle(). The server holds just the context
 * and the tool table and records no handshake, so nothing here makes other methods depend on an
 * earlier initialize.
 */
#include "app/mcp/server.h"

#include <array>
#include <utility>

#include "feature/app_context.h"
#include "infra/call_memory.h"
#include "infra/mcp/protocol_version.h"
#include "infra/mcp/records.h"

namespace app::mcp {

using infra::mcp::to_value;

namespace {

constexpr std::string_view kInstructions =
    "CorvaneOrvik MCP server \u2014 manage agents and delegated workflow steps for external AI "
    "executors (Claude Code, Cursor, Copilot).";

// Writes a good record as a Value and passes an error on unchanged; answer() later turns that
// error into its JSON-RPC form.
template <class T>
Result<Value> value_of(Result<T> record) {
  if (!record.ok()) return std::move(record).error();
  return to_value(*record);
}

}  // namespace

// Members are initialised in the order they are declared, ctx_ before tools_, so the pointer is
// copied first and moved second. With the two members swapped in the class, ctx_ would be left
// empty.
OrvikMcpServer::OrvikMcpServer(std::shared_ptr<const AppContext> ctx) : ctx_(ctx), tools_(std::move(ctx)) {}

// Echoes the revision it is given; the negotiation is done beforehand by the initialize entry of
// the method table.
Value OrvikMcpServer::get_info(std::string_view protocol_version) const {
  return to_value(infra::mcp::InitializeResult{std::string(protocol_version),
                                               {},
                                               {std::string(kServerName), std::string(kServerVersion)},
                                               std::string(kInstructions)});
}

Value OrvikMcpServer::list_tools() const { return to_value(tools_.list()); }

// Returns a copy, so the caller holds no pointer into the tool table.
std::optional<infra::mcp::Tool> OrvikMcpServer::get_tool(std::string_view name) const {
  const infra::mcp::Tool* tool = tools_.find(name);
  if (tool == nullptr) return std::nullopt;
  return *tool;
}

Result<Value> OrvikMcpServer::call_tool(std::string_view name, const Value& arguments) const {
  return value_of(tools_.call(name, arguments));
}

// The mcp:: prefix is needed here and in the calls below that share a member's name: inside the
// class the bare name finds the member, not the free function.
Value OrvikMcpServer::list_prompts() const { return to_value(mcp::list_prompts()); }

Result<Value> OrvikMcpServer::get_prompt(std::string_view name, const Value& arguments) const {
  return value_of(mcp::get_prompt(*ctx_, name, arguments));
}

Value OrvikMcpServer::list_resources() const { return to_value(mcp::list_resources(*ctx_)); }

Value OrvikMcpServer::list_resource_templates() const { return to_value(mcp::list_resource_templates()); }

Result<Value> OrvikMcpServer::read_resource(std::string_view uri) const {
  return value_of(mcp::read_resource(*ctx_, uri));
}

// ---- dispatch ----

namespace {

using jsonrpc::Request;

constexpr char kNoProtocolVersion[] = "initialize needs a protocolVersion string";
constexpr char kNoToolName[] = "tools/call needs a tool name";
constexpr char kNoPromptName[] = "prompts/get needs a prompt name";
constexpr char kNoUri[] = "resources/read needs a uri";

// A failed operation becomes a JSON-RPC error message, not a result that describes a failure; this
// holds for tool calls, prompts and resource reads alike.
jsonrpc::Message answer(const Value& id, Result<Value> result) {
  if (!result.ok()) {
    jsonrpc::ErrorObject error = to_mcp_error(result.error());
    return jsonrpc::error(id, error.code, std::move(error.message));
  }
  return jsonrpc::result(id, std::move(result).value());
}

// The request's params as the method's record reads them; none when they do not (not given,
// an array, a key the record needs missing or of the wrong kind). Valid while `r` lives.
template <class P>
std::optional<P> params_as(const Request& r) {
  // A static object, so absent params can be passed by reference just like given ones. A record
  // with a required key then fails to decode and the method answers invalid params.
  static const Value kNone = Value::object();
  auto decoded = infra::mcp::decode_request<P>(r.params ? *r.params : kNone);
  if (!decoded.ok()) return std::nullopt;
  return std::move(decoded).value();
}

// A method's answer to its request; `negotiated` as handle() takes it.
using Answer = jsonrpc::Message (*)(const OrvikMcpServer&, const Request&, std::string* negotiated);
// Whether answering the request may wait outside the call; none for a method that never does.
using WaitsOutside = bool (*)(const OrvikMcpServer&, const Request&);

struct Method {
  std::string_view name;
  Answer answer;
  // Null by default, so an entry that gives just a name and an answer counts as not waiting.
  WaitsOutside waits = nullptr;
};

// The array size must equal the number of entries. Too many would not compile, but a spare slot
// would have an empty name and a null answer, and a request with an empty method name would reach
// it. The lambdas capture nothing, which lets them convert to plain function pointers.
constexpr std::array<Method, 9> kMethods{{
    {"initialize",
     [](const OrvikMcpServer& server, const Request& r, std::string* negotiated) {
       auto p = params_as<infra::mcp::InitializeRequest>(r);
       if (!p) return jsonrpc::error(r.id, jsonrpc::kInvalidParams, kNoProtocolVersion);
       std::string answered = infra::mcp::negotiate_protocol_version(p->protocol_version);
       // Written only once the params have decoded, so a refused initialize leaves the caller's
       // string as it was. The same text goes to the peer, which keeps both sides on one revision.
       if (negotiated != nullptr) *negotiated = answered;
       return jsonrpc::result(r.id, server.get_info(answered));
     }},
    {"ping", [](const OrvikMcpServer&, const Request& r, std::string*) { return jsonrpc::result(r.id, Value::object()); }},
    {"tools/list",
     [](const OrvikMcpServer& server, const Request& r, std::string*) { return jsonrpc::result(r.id, server.list_tools()); }},
    {"tools/call",
     [](const OrvikMcpServer& server, const Request& r, std::string*) {
       auto p = params_as<infra::mcp::CallToolRequest>(r);
       if (!p) return jsonrpc::error(r.id, jsonrpc::kInvalidParams, kNoToolName);
       return answer(r.id, server.call_tool(p->name, p->arguments.value()));
     },
     [](const OrvikMcpServer& server, const Request& r) {
       // Decodes the params a second time, apart from the answer. Params that do not decode count
       // as not waiting, since answering them is just an immediate error.
       auto p = params_as<infra::mcp::CallToolRequest>(r);
       return p && server.tools().waits_outside(p->name);
     }},
    {"prompts/list",
     [](const OrvikMcpServer& server, const Request& r, std::string*) { return jsonrpc::result(r.id, server.list_prompts()); }},
    {"prompts/get",
     [](const OrvikMcpServer& server, const Request& r, std::string*) {
       auto p = params_as<infra::mcp::GetPromptRequest>(r);
       if (!p) return jsonrpc::error(r.id, jsonrpc::kInvalidParams, kNoPromptName);
       return answer(r.id, server.get_prompt(p->name, p->arguments.value()));
     }},
    {"resources/list",
     [](const OrvikMcpServer& server, const Request& r, std::string*) {
       return jsonrpc::result(r.id, server.list_resources());
     }},
    {"resources/templates/list",
     [](const OrvikMcpServer& server, const Request& r, std::string*) {
       return jsonrpc::result(r.id, server.list_resource_templates());
     }},
    {"resources/read",
     [](const OrvikMcpServer& server, const Request& r, std::string*) {
       auto p = params_as<infra::mcp::ReadResourceRequest>(r);
       if (!p) return jsonrpc::error(r.id, jsonrpc::kInvalidParams, kNoUri);
       return answer(r.id, server.read_resource(p->uri));
     }},
}};

// Names are compared exactly, so "Tools/Call" finds nothing. The pointer stays valid because the
// table is static.
const Method* method_of(std::string_view name) {
  for (const Method& method : kMethods) {
    if (method.name == name) return &method;
  }
  return nullptr;
}

}  // namespace

jsonrpc::Message OrvikMcpServer::handle(const jsonrpc::Request& request, std::string* negotiated) const {
  // What its listings keep counts in the process's budget until the answer is made.
  infra::CallMemory memory(ctx_->memory());
  const Method* method = method_of(request.method);
  if (method == nullptr) return jsonrpc::error(request.id, jsonrpc::kMethodNotFound, "Method not found");
  return method->answer(*this, request, negotiated);
}

bool OrvikMcpServer::waits_outside(const jsonrpc::Request& request) const {
  // An unknown method and one without a waits function both give false; handle() then produces the
  // actual answer, including method not found.
  const Method* method = method_of(request.method);
  return method != nullptr && method->waits != nullptr && method->waits(*this, request);
}

}  // namespace app::mcp

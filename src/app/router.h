#pragma once
// The JSON-RPC envelope of POST /rpc: the request and response records, the handler that
// hands a call to the command registry, and the route that carries it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "app/registry.h"
#include "feature/app_context.h"
#include "infra/codec/json_reader.h"
#include "infra/codec/record.h"
#include "infra/errors.h"
#include "infra/http/route.h"

namespace app {

namespace codec = infra::codec;
namespace http = infra::http;
using infra::AppError;

// The body of POST /rpc; also read from an array by position (jsonrpc, id, method, params).
struct JsonRpcRequest {
  std::string jsonrpc;               // required; any text, never compared with "2.0"
  std::optional<nlohmann::json> id;  // absent or JSON null: none
  std::string method;                // required
  codec::JsonNode params;            // where it stands in the input; JSON null when absent

  static const codec::Record<JsonRpcRequest>& record();
};

// A decoded body of POST /rpc: the parsed text and the request read from it, whose params are
// a node of that text's tree (read by the command from there, never copied out).
struct RpcCall {
  codec::JsonDocument document;
  JsonRpcRequest request;
};

struct JsonRpcError {
  std::int32_t code = 0;
  std::string message;
  std::optional<nlohmann::json> data;  // never filled by this program

  static JsonRpcError from(const AppError& error);
  static const codec::Record<JsonRpcError>& record();
};

struct JsonRpcResponse {
  std::string jsonrpc = "2.0";
  std::optional<nlohmann::json> id;      // written as null when none
  std::optional<nlohmann::json> result;  // exactly one of result and error is set
  std::optional<JsonRpcError> error;

  static JsonRpcResponse success(std::optional<nlohmann::json> id, nlohmann::json result);
  // The text of a success whose result is already written (compact JSON).
  static std::string success_text(std::optional<nlohmann::json> id, std::string_view result_text);
  static JsonRpcResponse failure(std::optional<nlohmann::json> id, const AppError& error);
  static const codec::Record<JsonRpcResponse>& record();

  // Compact JSON: "jsonrpc", "id", then "result" or "error"; objects inside the result keep
  // their sorted keys. Invalid UTF-8 is replaced, never fatal.
  std::string to_json() const;
};

// Decodes the body of POST /rpc, or gives the 400/422 refusal for it.
std::variant<RpcCall, http::Response> decode_rpc_request(std::string_view body);

// Runs one call of `command` (nullptr: none under the request's method) on the calling thread
// and gives the response's text. Never fails: no command is MethodNotFound, and a command's
// error, or an exception escaping it, becomes the response's error.
std::string rpc_answer(const rpc::commands::Command* command, const feature::AppContext& context,
                       const JsonRpcRequest& request, const rpc::commands::CallContext& call);

// POST /rpc: decode, log "incoming RPC request", look the method up once and run it where
// runs_on() says, answer 200. The route keeps both alive.
http::Route rpc_route(std::shared_ptr<const feature::AppContext> app,
                      std::shared_ptr<const CommandRegistry> registry);

}  // namespace app

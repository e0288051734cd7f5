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
#include "infra/errors.h"
#include "infra/http/route.h"

namespace infra::codec {
template <class T>
class Record;
}

namespace app {

namespace codec = infra::codec;
namespace http = infra::http;
using infra::AppError;

// The body of POST /rpc; also read from an array by position (jsonrpc, id, method, params).
struct JsonRpcRequest {
  std::string jsonrpc;               // required; any text, never compared with "2.0"
  std::optional<nlohmann::json> id;  // absent or JSON null: none
  std::string method;                // required
  nlohmann::json params;             // JSON null when absent

  static const codec::Record<JsonRpcRequest>& record();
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
  static JsonRpcResponse failure(std::optional<nlohmann::json> id, const AppError& error);
  static const codec::Record<JsonRpcResponse>& record();

  // Compact JSON: "jsonrpc", "id", then "result" or "error"; objects inside the result keep
  // their sorted keys. Invalid UTF-8 is replaced, never fatal.
  std::string to_json() const;
};

// Decodes the body of POST /rpc, or gives the 400/422 refusal for it.
std::variant<JsonRpcRequest, http::Response> decode_rpc_request(std::string_view body);

// Runs one call through the registry (on a work thread). Never fails: a command's error, and
// an exception escaping a command, become the response's error.
JsonRpcResponse rpc_handler(const CommandRegistry& registry, const feature::AppContext& context,
                            JsonRpcRequest request, const rpc::commands::CallContext& call);

// POST /rpc: decode, log "incoming RPC request", dispatch (on the I/O thread for a command
// that never blocks, on the elastic pool for one that waits outside, else on the work pool),
// answer 200. The route keeps both alive.
http::Route rpc_route(std::shared_ptr<const feature::AppContext> app,
                      std::shared_ptr<const CommandRegistry> registry);

}  // namespace app

/*
 * Serves JSON-RPC calls over POST /rpc. The route decodes the body into a request, runs
 * rpc_handler through run_on_work and sends back the text of its response. A body that cannot be
 * decoded is answered with an HTTP refusal and reaches no command, while a command that fails
 * still gives a JSON-RPC response, with the error inside it.
 */
#include "infra/router.h"

#include "infra/codec/json_writer.h"
#include "infra/context.h"
#include "infra/log.h"

namespace infra {

JsonRpcResponse JsonRpcResponse::success(std::optional<nlohmann::json> id, nlohmann::json result) {
  return JsonRpcResponse{std::move(id), std::move(result), std::nullopt};
}

JsonRpcResponse JsonRpcResponse::failure(std::optional<nlohmann::json> id, AppError error) {
  return JsonRpcResponse{std::move(id), std::nullopt, std::move(error)};
}

std::string JsonRpcResponse::to_json() const {
  nlohmann::ordered_json out;
  out["jsonrpc"] = "2.0";
  // The id is written even when the request had none, as null. After it comes either error or
  // result, with error taking precedence if both are set.
  out["id"] = id ? nlohmann::ordered_json(*id) : nlohmann::ordered_json(nullptr);
  if (error) {
    out["error"] = error->to_rpc_error();
  } else {
    out["result"] = result ? nlohmann::ordered_json(*result) : nlohmann::ordered_json(nullptr);
  }
  return codec::to_compact(out);
}

std::variant<JsonRpcRequest, http::Response> decode_rpc_request(std::string_view body) {
  // Stand-in until the shared JSON reader is on main.
  nlohmann::json doc = nlohmann::json::parse(body, nullptr, false);
  // With exceptions turned off in parse, bad syntax comes back as a discarded value instead of a
  // throw.
  if (doc.is_discarded()) return http::json_syntax_refusal("invalid JSON");
  JsonRpcRequest req;
  auto text = [&](const char* key, std::string& out) -> std::optional<http::Response> {
    if (!doc.contains(key)) return http::json_shape_refusal("", std::string("missing field `") + key + "`");
    if (!doc[key].is_string()) return http::json_shape_refusal(key, "invalid type, expected a string");
    out = doc[key].get<std::string>();
    return std::nullopt;
  };
  // Must precede the calls to text: contains() is false on anything but an object, so an array
  // would otherwise be refused for a missing field instead of its type.
  if (!doc.is_object()) return http::json_shape_refusal("", "invalid type, expected struct JsonRpcRequest");
  if (auto r = text("jsonrpc", req.jsonrpc)) return *r;
  if (auto r = text("method", req.method)) return *r;
  // A null id is stored as no id; both are answered with a null id.
  if (doc.contains("id") && !doc["id"].is_null()) req.id = doc["id"];
  if (doc.contains("params")) req.params = doc["params"];
  return req;
}

JsonRpcResponse rpc_handler(const AppContext& context, JsonRpcRequest request,
                            const rpc::commands::CallContext& call) {
  try {
    auto outcome = context.registry.dispatch(request.method, request.params, context, call);
    // The id is moved only after dispatch has returned, so the catch block still has it when a
    // command throws.
    if (!outcome.ok()) return JsonRpcResponse::failure(std::move(request.id), std::move(outcome).error());
    return JsonRpcResponse::success(std::move(request.id), std::move(outcome).value());
  } catch (const std::exception& e) {
    log::warn("command failed unexpectedly", {{"method", request.method}, {"error", e.what()}});
    return JsonRpcResponse::failure(std::move(request.id), AppError::internal(e.what()));
  }
}

http::Route rpc_route() {
  http::Route route;
  route.method = "POST";
  route.path = "/rpc";
  route.body = http::Body::json;
  route.handler = [](http::Call& call) -> boost::asio::awaitable<http::Reply> {
    auto decoded = decode_rpc_request(call.request.body);
    if (auto* refusal = std::get_if<http::Response>(&decoded)) co_return std::move(*refusal);
    auto request = std::get<JsonRpcRequest>(std::move(decoded));
    log::debug("incoming RPC request", {{"method", request.method}});
    rpc::commands::CallContext cc{call.cancel};
    const AppContext& app = call.app;
    // Named: g++ 12 destroys a capturing lambda temporary twice inside co_await.
    auto work = [&app, &request, cc] { return rpc_handler(app, std::move(request), cc).to_json(); };
    // The work holds `request` by reference and moves from it; this coroutine's frame keeps it
    // alive until the await finishes, and nothing may read it afterwards.
    std::string text = co_await http::run_on_work(call.work, std::move(work));
    co_return http::Response::json(std::move(text));
  };
  return route;
}

}  // namespace infra

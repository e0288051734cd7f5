#include "app/router.h"

#include "infra/codec/record.h"
#include "infra/http/json_body.h"
#include "infra/log.h"

namespace app {

namespace log = infra::log;

const codec::Record<JsonRpcRequest>& JsonRpcRequest::record() {
  static const codec::Record<JsonRpcRequest> r{"JsonRpcRequest", {
      codec::required("jsonrpc", &JsonRpcRequest::jsonrpc),
      codec::optional("id", &JsonRpcRequest::id),
      codec::required("method", &JsonRpcRequest::method),
      codec::defaulted("params", &JsonRpcRequest::params),
  }, codec::Positional::complete};  // by position, jsonrpc, id and method must all be there
  return r;
}

const codec::Record<JsonRpcError>& JsonRpcError::record() {
  static const codec::Record<JsonRpcError> r{"JsonRpcError", {
      codec::required("code", &JsonRpcError::code),
      codec::required("message", &JsonRpcError::message),
      codec::optional("data", &JsonRpcError::data),
  }};
  return r;
}

const codec::Record<JsonRpcResponse>& JsonRpcResponse::record() {
  static const codec::Record<JsonRpcResponse> r{"JsonRpcResponse", {
      codec::required("jsonrpc", &JsonRpcResponse::jsonrpc),
      codec::optional("id", &JsonRpcResponse::id, codec::Absent::write_null),
      codec::optional("result", &JsonRpcResponse::result),
      codec::optional("error", &JsonRpcResponse::error),
  }};
  return r;
}

JsonRpcError JsonRpcError::from(const AppError& error) {
  return JsonRpcError{error.code(), error.message(), std::nullopt};
}

JsonRpcResponse JsonRpcResponse::success(std::optional<nlohmann::json> id, nlohmann::json result) {
  JsonRpcResponse r;
  r.id = std::move(id);
  r.result = std::move(result);
  return r;
}

JsonRpcResponse JsonRpcResponse::failure(std::optional<nlohmann::json> id, const AppError& error) {
  JsonRpcResponse r;
  r.id = std::move(id);
  r.error = JsonRpcError::from(error);
  return r;
}

std::string JsonRpcResponse::to_json() const { return codec::encode_json_text(*this); }

std::variant<JsonRpcRequest, http::Response> decode_rpc_request(std::string_view body) {
  return http::decode_json_body<JsonRpcRequest>(body);
}

JsonRpcResponse rpc_handler(const CommandRegistry& registry, const feature::AppContext& context,
                            JsonRpcRequest request, const rpc::commands::CallContext& call) {
  try {
    auto outcome = registry.dispatch(request.method, request.params, context, call);
    if (!outcome.ok()) return JsonRpcResponse::failure(std::move(request.id), outcome.error());
    return JsonRpcResponse::success(std::move(request.id), std::move(outcome).value());
  } catch (const std::exception& e) {
    log::warn("command failed unexpectedly", {{"method", request.method}, {"error", e.what()}});
    return JsonRpcResponse::failure(std::move(request.id), AppError::internal(e.what()));
  }
}

http::Route rpc_route(std::shared_ptr<const feature::AppContext> app,
                      std::shared_ptr<const CommandRegistry> registry) {
  http::Route route;
  route.method = "POST";
  route.path = "/rpc";
  route.body = http::Body::json;
  route.handler = [app = std::move(app), registry = std::move(registry)](
                      http::Call& call) -> boost::asio::awaitable<http::Reply> {
    auto decoded = decode_rpc_request(call.request.body);
    if (auto* refusal = std::get_if<http::Response>(&decoded)) co_return std::move(*refusal);
    auto request = std::get<JsonRpcRequest>(std::move(decoded));
    log::debug("incoming RPC request", {{"method", request.method}});
    rpc::commands::CallContext cc{call.cancel};
    const feature::AppContext& context = *app;
    const CommandRegistry& commands = *registry;
    if (commands.never_blocks(request.method)) {
      co_return http::Response::json(rpc_handler(commands, context, std::move(request), cc).to_json());
    }
    // Named: g++ 12 destroys a capturing lambda temporary twice inside co_await.
    auto work = [&commands, &context, &request, cc] {
      return rpc_handler(commands, context, std::move(request), cc).to_json();
    };
    std::string text;
    if (commands.waits_outside(request.method)) {
      text = co_await http::run_on_pool(call.streams, std::move(work));
    } else {
      text = co_await http::run_on_work(call.work, std::move(work));
    }
    co_return http::Response::json(std::move(text));
  };
  return route;
}

}  // namespace app

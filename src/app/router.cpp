/*
 * Turns a JSON-RPC body into a command call and the outcome into response text. The route's
 * handler decodes the body, finds the command and chooses the thread; rpc_answer then runs the
 * command and writes a result or an error envelope. A body that cannot be decoded leaves as an
 * HTTP refusal, while an unknown method or a failing command is reported inside the envelope. The
 * request's params stay a node of the parsed document, so the decoded RpcCall has to outlive the
 * command's run.
 */
#include "app/router.h"

#include "infra/call_memory.h"
#include "infra/codec/quoted.h"
#include "infra/codec/record.h"
#include "infra/codec/record_text.h"
#include "infra/http/json_body.h"
#include "infra/log.h"

namespace app {

namespace log = infra::log;

const codec::Record<JsonRpcRequest>& JsonRpcRequest::record() {
  // Built on the first call and shared afterwards; the language runs this initialisation once even
  // when several threads arrive together.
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
  // An absent id is still written, as null, whereas result and error have no such setting, so the
  // unset one of the two does not show up beside the other.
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

std::string JsonRpcResponse::success_text(std::optional<nlohmann::json> id, std::string_view result_text) {
  JsonRpcResponse r;
  r.id = std::move(id);
  // The field has to hold something for the encoder to reach the "result" key; the null put here
  // is never written, because the callback supplies the text instead.
  r.result.emplace();  // written from result_text
  return codec::encode_json_text_with(r, [&](std::string_view key, std::string& out) {
    // Returning false leaves a key to the ordinary encoder. With id 7 and result_text {"a":1} the
    // output is {"jsonrpc":"2.0","id":7,"result":{"a":1}}. The text is appended as it stands, so
    // it must already be one complete JSON value.
    if (key != "result") return false;
    out += result_text;
    return true;
  });
}

std::string JsonRpcResponse::to_json() const { return codec::encode_json_text(*this); }

std::variant<RpcCall, http::Response> decode_rpc_request(std::string_view body) {
  // Syntax comes first, then shape: text that does not parse is refused here, and parsed JSON that
  // does not fit the request record is refused by the decode after it.
  auto doc = codec::read_json(body);
  if (!doc.ok()) return http::json_syntax_refusal(doc.error().message());
  auto decoded = http::decode_json_document_body<JsonRpcRequest>(*doc);
  if (auto* refusal = std::get_if<http::Response>(&decoded)) return std::move(*refusal);
  // The tree's nodes stay where they are when the document moves.
  return RpcCall{std::move(doc).value(), std::get<JsonRpcRequest>(std::move(decoded))};
}

std::string rpc_answer(const rpc::commands::Command* command, const feature::AppContext& context,
                       const JsonRpcRequest& request, const rpc::commands::CallContext& call) {
  if (command == nullptr) {
    const AppError unknown = AppError::method_not_found(codec::quoted_value(request.method));
    return JsonRpcResponse::failure(request.id, unknown).to_json();
  }
  // A command that fails after writing part of its result leaves that part here; it is dropped,
  // since the failure reply is built from the error alone.
  std::string result;
  try {
    infra::Status written = command->write_result(request.params.value(), context, call, result);
    if (!written.ok()) return JsonRpcResponse::failure(request.id, written.error()).to_json();
  } catch (const std::exception& e) {
    // An exception is turned into an internal error under the same id, so the caller can still
    // match the reply to its request; its text goes to both the log and the caller.
    log::warn("command failed unexpectedly", {{"method", request.method}, {"error", e.what()}});
    return JsonRpcResponse::failure(request.id, AppError::internal(e.what())).to_json();
  }
  return JsonRpcResponse::success_text(request.id, result);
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
    // Refers into decoded, which lives in the coroutine's frame. The work below holds this
    // reference across the co_await, so decoded must not be moved from or go out of scope before
    // the answer is back.
    const JsonRpcRequest& request = std::get<RpcCall>(decoded).request;
    log::debug("incoming RPC request", {{"method", codec::quoted_value(request.method)}});
    rpc::commands::CallContext cc{call.cancel};
    const feature::AppContext& context = *app;
    const rpc::commands::Command* command = registry->find(request.method);
    const Runs runs = runs_on(command);
    // An unknown method also ends here, because runs_on(nullptr) gives io_thread: the error reply
    // is written without taking a pool thread.
    if (runs == Runs::io_thread) co_return http::Response::json(rpc_answer(command, context, request, cc));
    // Named: g++ 12 destroys a capturing lambda temporary twice inside co_await. What its
    // listings keep counts in the process's budget until the answer is written.
    auto work = [command, &context, &request, cc] {
      // Made inside the work, so it is constructed on the thread that runs the command and lasts
      // until rpc_answer has returned.
      infra::CallMemory memory(context.memory());
      return rpc_answer(command, context, request, cc);
    };
    std::string text;
    // The io_thread case has already returned, so whatever is not elastic_pool goes to call.work.
    if (runs == Runs::elastic_pool) {
      text = co_await http::run_on_pool(call.streams, std::move(work));
    } else {
      text = co_await http::run_on_work(call.work, std::move(work));
    }
    co_return http::Response::json(std::move(text));
  };
  return route;
}

}  // namespace app

/*
 * Makes Ollama drop a model by sending a generate request with no prompt and a keep_alive of zero.
 * The request and its error texts are in unload_ollama_model. Two wrappers serve different
 * callers: release_ollama_model cleans up after work and only logs a failure, while
 * unload_named_model trims and checks a name given from outside and returns the failure.
 */
#include "feature/llm/unload.h"

#include <chrono>
#include <utility>

#include "feature/llm/chat.h"
#include "infra/codec/record.h"
#include "infra/codec/unicode.h"
#include "infra/http_client/http_client.h"
#include "infra/http_client/status_text.h"
#include "infra/log.h"

namespace feature::llm {
namespace {

using infra::AppError;
using infra::http_client::ClientOptions;
using infra::http_client::HttpClient;
using infra::http_client::HttpRequest;
using infra::http_client::HttpResponse;
// The JSON body of the request. Without a prompt, Ollama's generate endpoint writes no text and
// just applies keep_alive to the model.
struct UnloadRequest {
  std::string model;
  std::int64_t keep_alive = 0;  // 0: leave memory at once
  static const infra::codec::Record<UnloadRequest>& record() {
    static const infra::codec::Record<UnloadRequest> r{
        "UnloadRequest",
        {infra::codec::required("model", &UnloadRequest::model),
         infra::codec::required("keep_alive", &UnloadRequest::keep_alive)}};
    return r;
  }
};

}  // namespace

infra::Status unload_ollama_model(std::string_view model, const OllamaEndpoints& endpoints,
                                  std::stop_token cancel, std::chrono::milliseconds timeout) {
  UnloadRequest body{std::string(model), 0};

  // The client is made for this one call, so its time-out is the one the caller asked for.
  infra::Result<HttpClient> client =
      HttpClient::create(ClientOptions{std::nullopt, timeout});
  // Failing to make the client and failing to send share one prefix, as in both cases there is no
  // server answer to quote. An answer with a failure status is reported further down with its
  // status and body.
  if (!client.ok()) return AppError::internal("ollama unload failed: " + client.error().message());
  infra::Result<HttpResponse> sent = client->send(HttpRequest::post_json(
      ollama_local_url("/api/generate", endpoints),
      infra::codec::encode_json_text(body)), std::move(cancel));
  if (!sent.ok()) return AppError::internal("ollama unload failed: " + sent.error().message());
  if (!sent->is_success()) {
    // At most kQuotedBodyBytes of the body are asked for, which keeps a long error page out of the
    // message.
    return AppError::internal("ollama unload " +
                              infra::http_client::status_text(sent->status()) + ": " +
                              sent->read_text_or_empty(infra::http_client::kQuotedBodyBytes));
  }
  return infra::ok_status();
}

void release_ollama_model(std::string_view model, const OllamaEndpoints& endpoints,
                          std::stop_token stop) {
  // No time-out is given, so the default kUnloadTimeout of 30 s applies.
  infra::Status unloaded = unload_ollama_model(model, endpoints, std::move(stop));
  if (!unloaded.ok()) {
    // Nothing is returned to the caller, so this log entry is the only trace of the failure.
    infra::log::warn("model not unloaded",
                     {{"model", std::string(model)}, {"error", unloaded.error().display()}});
  }
}

infra::Status unload_named_model(std::string_view model, const OllamaEndpoints& endpoints,
                                 std::stop_token cancel) {
  // A view into the caller's text; the request body makes its own copy of the name.
  std::string_view name = infra::codec::trim(model);
  if (name.empty()) return infra::AppError::invalid_params("model is required");
  return unload_ollama_model(name, endpoints, std::move(cancel));
}

}  // namespace feature::llm

/*
 * Sends chat requests to an Ollama server, local or cloud, and returns the model's text. The
 * streamed and the one-shot form share the same steps for building the body, choosing the address
 * and key, and taking text out of an answer. The streamed form cuts the response into lines and
 * emits each piece as it gathers the reply, while the one-shot form reads the whole body and trims
 * it. Send failures and quoted error bodies go through a mask built from the cloud key before they
 * enter a message.
 */
#include "feature/llm/chat.h"

#include <chrono>
#include <cstdlib>
#include <vector>

#include "feature/llm/log_event.h"
#include "feature/llm/model_route.h"
#include "feature/llm/system_prompt.h"
#include "feature/llm/text_util.h"
#include "infra/bound.h"
#include "infra/codec/json_reader.h"
#include "infra/codec/json_writer.h"
#include "infra/codec/unicode.h"
#include "infra/http_client/http_client.h"
#include "infra/http_client/status_text.h"
#include "infra/secret_mask.h"
#include "infra/stream/line_splitter.h"

namespace feature::llm {
namespace {

using infra::AppError;
using infra::Result;
using infra::http_client::ClientOptions;
using infra::http_client::HttpClient;
using infra::http_client::HttpRequest;
using infra::http_client::HttpResponse;
using namespace std::chrono_literals;

// Used by the streamed chat only; the one-shot chat passes no connect limit and has just the total
// one.
constexpr std::chrono::milliseconds kStreamConnectTimeout = 30s;
constexpr std::chrono::milliseconds kChatTotalTimeout = 600s;

constexpr char kConnectingCloud[] = "Connecting to Ollama Cloud\u2026";
constexpr char kConnectingLocal[] = "Connecting to local Ollama\u2026";
constexpr char kCancelled[] = "workflow cancelled";
constexpr char kEmptyResponse[] = "ollama returned empty response";
// How a streamed reply's line past its bound is named: "ollama reply line exceeds N MiB".
constexpr char kReplyLine[] = "ollama reply line";
// How the text a streamed reply gathers is named past its bound: a model that never stops
// must not grow the answer its caller keeps without end.
constexpr char kReply[] = "ollama reply";

struct ChatMessage {
  std::string role;
  std::string content;
  // The function-local static is built on first use and shared by later calls; initialization is
  // thread-safe in C++, so chats on several threads can encode at once.
  static const infra::codec::Record<ChatMessage>& record() {
    static const infra::codec::Record<ChatMessage> r{
        "ChatMessage",
        {infra::codec::required("role", &ChatMessage::role),
         infra::codec::required("content", &ChatMessage::content)}};
    return r;
  }
};

struct ChatRequest {
  std::string model;
  bool stream = false;
  bool think = false;
  std::vector<ChatMessage> messages;
  static const infra::codec::Record<ChatRequest>& record() {
    static const infra::codec::Record<ChatRequest> r{
        "ChatRequest",
        {infra::codec::required("model", &ChatRequest::model),
         infra::codec::required("stream", &ChatRequest::stream),
         infra::codec::required("think", &ChatRequest::think),
         infra::codec::required("messages", &ChatRequest::messages)}};
    return r;
  }
};

// Puts the system message before the user message. Only the user prompt is cut to
// kMaxUserPromptChars; the system prompt goes out whole, so its length is up to the caller.
ChatRequest chat_body(std::string_view model, std::string_view system_prompt,
                      std::string_view user_prompt, bool stream) {
  ChatRequest body{std::string(model), stream, /*think=*/false, {}};
  // The streamed form always carries the system message; the one-shot form only a real one.
  if (stream || !text::is_blank(system_prompt)) {
    body.messages.push_back({"system", std::string(system_prompt)});
  }
  body.messages.push_back({"user", truncate_text(user_prompt, kMaxUserPromptChars)});
  return body;
}

// Dereferences the key without a test, so callers check `target.key` first.
std::string authorization(const OllamaChatTarget& target) { return "Bearer " + *target.key; }

HttpRequest chat_request(const OllamaChatTarget& target, const ChatRequest& body) {
  HttpRequest request =
      HttpRequest::post_json(target.address, infra::codec::encode_json_text(body));
  // A local target has no key and so gets no Authorization header.
  if (target.key) request.headers.emplace_back("Authorization", authorization(target));
  return request;
}

// The cloud key in every form a server's answer or a library's message can quote it.
infra::SecretMask key_mask(const OllamaChatTarget& target) {
  infra::SecretMask mask;
  // Built by the same function as the header that is sent, so the masked value cannot drift from
  // the real one.
  if (target.key) mask.add_header("Authorization", authorization(target));
  return mask;
}

// The value at a path of object members, or null when some step is missing or not an object.
nlohmann::json* member_at(nlohmann::json& value, const std::vector<std::string>& path) {
  nlohmann::json* node = &value;
  for (const std::string& key : path) {
    if (!node->is_object()) return nullptr;
    // Uses find because operator[] would insert a null member for a missing key. The pointer
    // handed back refers into `value` and lives no longer than it.
    auto it = node->find(key);
    if (it == node->end()) return nullptr;
    node = &*it;
  }
  return node;
}

}  // namespace

const infra::codec::Record<DeltaEvent>& DeltaEvent::record() {
  static const infra::codec::Record<DeltaEvent> r{
      "DeltaEvent",
      {infra::codec::required("delta", &DeltaEvent::delta),
       infra::codec::optional("node_id", &DeltaEvent::node_id),
       infra::codec::optional("step_index", &DeltaEvent::step_index)}};
  return r;
}

Result<OllamaChatTarget> ollama_chat_target(bool cloud, const OllamaEndpoints& endpoints) {
  if (!cloud) return OllamaChatTarget{endpoints.local_base + "/api/chat", std::nullopt};
  const char* key = std::getenv("OLLAMA_API_KEY");
  // The null test has to come first, as the other two read the string. An unset key, one that is
  // not UTF-8 and one of blanks alone all end in the same message.
  if (key == nullptr || !infra::codec::is_valid_utf8(key) || text::is_blank(key)) {
    return AppError::internal("Cloud model requires OLLAMA_API_KEY (from https://" +
                              endpoints.cloud_host +
                              "/settings/keys) in the sidecar environment");
  }
  // The key is copied, because the buffer getenv returns can be changed by a later change to the
  // environment.
  return OllamaChatTarget{endpoints.cloud_base + "/api/chat", std::string(key)};
}

std::string ollama_local_url(std::string_view path, const OllamaEndpoints& endpoints) {
  return endpoints.local_base + std::string(path);
}

// Takes the line by value so that the text can be moved out instead of copied. The order of the
// paths is the order of preference, and an empty or non-string value is passed over:
// {"message":{"content":"","thinking":"hmm"}} gives "hmm", so thinking text is used only when
// neither of the other two has any.
std::optional<std::string> extract_delta(nlohmann::json line) {
  static const std::vector<std::vector<std::string>> kPaths = {
      {"message", "content"}, {"response"}, {"message", "thinking"}};
  for (const auto& path : kPaths) {
    nlohmann::json* node = member_at(line, path);
    if (node != nullptr && node->is_string() && !node->get_ref<const std::string&>().empty()) {
      return std::move(node->get_ref<std::string&>());
    }
  }
  return std::nullopt;
}

std::string ollama_not_found_hint(std::string_view model, bool cloud,
                                  const OllamaEndpoints& endpoints) {
  // Only the name quoted in the message loses its control characters; the catalog check below gets
  // the model name as it was given.
  std::string name = text::remove_control_chars(model);
  if (cloud) {
    return " Model '" + name + "' was not found on " + endpoints.cloud_host +
           ". Check OLLAMA_API_KEY and model availability.";
  }
  // A name known as a cloud model gets the sign-in advice alone, without the advice to pull it.
  if (is_cloud_catalog_model(model, {})) {
    return " Model '" + name +
           "' was not found on local Ollama. Run `ollama signin` to enable cloud offload "
           "through your local Ollama daemon.";
  }
  return " Model '" + name + "' was not found on local Ollama. Run `ollama signin` if needed, " +
         "then `ollama pull " + name + "`.";
}

Result<std::string> stream_ollama_chat(std::string_view model, std::string_view system_prompt,
                                       std::string_view user_prompt, bool cloud,
                                       StreamContext context, const infra::CallContext& call,
                                       const CancelCheck& workflow_cancelled,
                                       const OllamaEndpoints& endpoints) {
  ChatRequest body = chat_body(model, system_prompt, user_prompt, /*stream=*/true);
  // Resolved before the progress line, so a cloud chat without a usable key fails with nothing
  // emitted.
  CORVANE_ASSIGN_OR_RETURN(OllamaChatTarget target, ollama_chat_target(cloud, endpoints));
  CORVANE_RETURN_IF_ERROR(emit_log(call, cloud ? kConnectingCloud : kConnectingLocal));
  // Once the reader has gone the request is abandoned; the producer ends as at a failed send.
  auto gone = [&] { return call.cancel.stop_requested(); };

  Result<HttpClient> client =
      HttpClient::create(ClientOptions{kStreamConnectTimeout, kChatTotalTimeout});
  if (!client.ok()) return AppError::internal("http client: " + client.error().message());

  const infra::SecretMask mask = key_mask(target);
  Result<HttpResponse> sent = client->send(chat_request(target, body), call.cancel);
  // Tested before the general failure, since a send ended by the token would otherwise be reported
  // as a failed request.
  if (!sent.ok() && gone()) return AppError::internal(infra::stream::kChannelClosed);
  if (!sent.ok()) return AppError::internal("ollama request failed: " + mask.apply(sent.error().message()));
  HttpResponse& response = *sent;

  if (!response.is_success()) {
    // The quoted body is bounded and masked. The 404 hint brings its own leading blank, so it can
    // be appended directly to the status or to the body.
    std::string text_body = response.read_text_or_empty(infra::http_client::kQuotedBodyBytes, mask);
    std::string hint = response.status() == 404 ? ollama_not_found_hint(model, cloud, endpoints)
                                                : std::string();
    std::string status = infra::http_client::status_text(response.status());
    if (text::is_blank(text_body)) return AppError::internal("ollama returned " + status + hint);
    return AppError::internal("ollama returned " + status + ": " + text_body + hint);
  }

  // A long line is held by the splitter, its parsed value and the delta line sent on: the text
  // is copied no more than that (a valid line is not repaired into a copy, the piece is moved
  // out of the value, and into the reply once its line is written).
  std::string reply;
  // Runs once per line. A blank line, one that does not parse and one that carries no text are
  // skipped with an ok status, so they do not end the stream; only the size limit and a failed
  // emit do.
  auto on_line = [&](std::string_view raw) -> infra::Status {
    std::string repaired;
    std::string_view line = raw;
    // Repair is done on whole lines, not on chunks, so a character split between two chunks is not
    // damaged. `repaired` is declared outside the branch because `line` views it until parsing is
    // done.
    if (!infra::codec::is_valid_utf8(raw)) line = repaired = infra::codec::from_utf8_lossy(raw);
    if (text::is_blank(line)) return infra::ok_status();
    Result<nlohmann::json> value = infra::codec::parse_json(line, infra::codec::TextRules::peer);
    if (!value.ok()) return infra::ok_status();
    std::optional<std::string> piece = extract_delta(std::move(*value));
    if (!piece) return infra::ok_status();
    // `reply` never grows past the limit, so the subtraction cannot wrap, while adding the sizes
    // first is avoided. With 6 bytes left, a piece of 6 is accepted and one of 7 fails.
    if (piece->size() > kModelReplyBytes - reply.size()) {
      return AppError::internal(infra::exceeds_message(kReply, kModelReplyBytes));
    }
    DeltaEvent event{std::move(*piece), context.node_id, context.step_index};
    // Emitted before the text is moved into the reply; in the other order the reader would get an
    // emptied delta. A failed emit ends the chat here.
    CORVANE_RETURN_IF_ERROR(call.emit(event));
    if (reply.empty()) {
      reply = std::move(event.delta);
    } else {
      reply += event.delta;
    }
    return infra::ok_status();
  };

  // A reply line past its bound fails the read; returning drops the response, which closes the
  // connection.
  infra::stream::LineSplitter lines(kModelReplyBytes, kReplyLine);
  while (true) {
    Result<std::optional<std::string>> item = response.next_chunk();
    // The end of the body is tested before cancellation, so a workflow cancelled after the last
    // chunk still gets its finished reply.
    if (item.ok() && !item->has_value()) break;
    // Comes before the read errors, so a cancelled workflow is reported as cancelled even if the
    // read failed at the same moment.
    if (workflow_cancelled && workflow_cancelled()) return AppError::internal(kCancelled);
    if (!item.ok() && gone()) return AppError::internal(infra::stream::kChannelClosed);
    if (!item.ok()) return AppError::internal(mask.apply(item.error().message()));
    // The checks above leave only a successful read with a chunk in it, which makes both
    // dereferences valid.
    CORVANE_RETURN_IF_ERROR(lines.feed(**item, on_line));
  }
  // The body can end without a newline, so the last line is handled by the same callback, and its
  // failure counts as well.
  CORVANE_RETURN_IF_ERROR(lines.finish(on_line));
  return reply;
}

Result<std::string> ollama_chat_with_system(std::string_view model,
                                            std::string_view system_prompt,
                                            std::string_view user_prompt, bool cloud,
                                            const OllamaEndpoints& endpoints,
                                            std::stop_token cancel) {
  ChatRequest body = chat_body(model, system_prompt, user_prompt, /*stream=*/false);
  CORVANE_ASSIGN_OR_RETURN(OllamaChatTarget target, ollama_chat_target(cloud, endpoints));

  // No connect limit is set here, only the total one.
  Result<HttpClient> client = HttpClient::create(ClientOptions{std::nullopt, kChatTotalTimeout});
  if (!client.ok()) return AppError::internal("http client: " + client.error().message());

  const infra::SecretMask mask = key_mask(target);
  Result<HttpResponse> sent = client->send(chat_request(target, body), std::move(cancel));
  if (!sent.ok()) return AppError::internal("ollama chat: " + mask.apply(sent.error().message()));
  HttpResponse& response = *sent;

  if (!response.is_success()) {
    return AppError::internal("ollama returned " +
                              infra::http_client::status_text(response.status()) + ": " +
                              response.read_text_or_empty(infra::http_client::kQuotedBodyBytes, mask));
  }

  // The lambda gives the macro's early return a place to land, so a failed read and a failed parse
  // both come out below with the same prefix and mask.
  Result<nlohmann::json> value = [&]() -> Result<nlohmann::json> {
    CORVANE_ASSIGN_OR_RETURN(std::string raw, response.read_all(kModelReplyBytes));
    return infra::codec::parse_json(raw, infra::codec::TextRules::peer);
  }();
  if (!value.ok()) return AppError::internal("ollama parse: " + mask.apply(value.error().message()));
  // Trimmed where it stands: a long reply is not copied.
  std::string reply = extract_delta(std::move(*value)).value_or(std::string());
  const std::string_view kept = infra::codec::trim(reply);
  // The tail goes first, because erasing the front would shift the text and make the offset of
  // `kept` wrong. For "  ok \n" the kept part starts at 2 and has length 2: cutting from 4 leaves
  // "  ok", then dropping the first 2 leaves "ok".
  reply.erase(static_cast<std::size_t>(kept.data() - reply.data()) + kept.size());
  reply.erase(0, static_cast<std::size_t>(kept.data() - reply.data()));
  // An answer without any text becomes an empty string above, so it fails here just like a reply
  // of blanks alone.
  if (reply.empty()) return AppError::internal(kEmptyResponse);
  return reply;
}

Result<std::string> ollama_chat_once(std::string_view model, std::string_view prompt,
                                     const OllamaEndpoints& endpoints, std::stop_token cancel) {
  // The local target never reads the environment, so this works without OLLAMA_API_KEY.
  return ollama_chat_with_system(model, "", prompt, /*cloud=*/false, endpoints, std::move(cancel));
}

}  // namespace feature::llm

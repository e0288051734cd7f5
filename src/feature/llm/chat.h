#pragma once
// The chat client: the one way the system talks to a chat model served by Ollama, locally or
// in its cloud. Every call builds its own request and connection and runs on the caller's
// work thread; every failure is AppError Internal.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "feature/llm/endpoints.h"
#include "infra/bound.h"
#include "infra/call_context.h"
#include "infra/codec/record_fwd.h"
#include "infra/result.h"

namespace feature::llm {

// The user prompt is cut to this many characters before it is sent.
inline constexpr std::size_t kMaxUserPromptChars = 32000;

// The most of one answer of the model server that is held: a line of a streamed reply, the
// model text a streamed reply gathers (which its caller keeps), a whole body (a one-shot reply,
// an embedding, the model list). The largest real line, a generate answer's last one with its
// context array, is about 1 MiB for a context of 128k tokens; a long answer is well under that.
inline constexpr std::size_t kModelReplyBytes = 16 * infra::kMiB;

// Where one chat request goes.
struct OllamaChatTarget {
  std::string address;
  // The bearer key; present for the cloud only.
  std::optional<std::string> key;
};

// Tags copied into every delta line of one streamed chat.
struct StreamContext {
  std::optional<std::string> node_id;
  std::optional<std::uint64_t> step_index;
};

// One piece of model text on a stream: {"delta", "node_id"?, "step_index"?}.
struct DeltaEvent {
  std::string delta;
  std::optional<std::string> node_id;
  std::optional<std::uint64_t> step_index;
  static const infra::codec::Record<DeltaEvent>& record();
};

// The local chat address, or the cloud one with the key read from OLLAMA_API_KEY now. A cloud
// target without a usable key fails with the key message naming the key page.
infra::Result<OllamaChatTarget> ollama_chat_target(
    bool cloud, const OllamaEndpoints& endpoints);

// The local server's base address followed directly by `path` (which begins with "/").
std::string ollama_local_url(std::string_view path,
                             const OllamaEndpoints& endpoints);

// The text a reply line carries: the first non-empty string of "/message/content",
// "/response" and "/message/thinking", moved out of the line.
std::optional<std::string> extract_delta(nlohmann::json line);

// The hint that follows the message of a chat answered 404; it begins with a blank.
std::string ollama_not_found_hint(std::string_view model, bool cloud,
                                  const OllamaEndpoints& endpoints);

// Asked as each chunk of a streamed reply arrives: true ends the chat with "workflow cancelled".
// An empty check never ends it.
using CancelCheck = std::function<bool()>;

// Streams one chat: a progress line, then one delta line per piece of model text on the call's
// stream. Returns the whole reply text (possibly empty). Fails with "workflow cancelled" at the
// first reply chunk for which `workflow_cancelled` answers true, and with "channel closed" once
// the call's token has fired (the reader has gone), which also ends the model request at once;
// lines already sent stay sent. A reply line past 16 MiB fails with "ollama reply line exceeds
// 16 MiB", a reply whose text passes 16 MiB with "ollama reply exceeds 16 MiB" (the piece that
// would pass it is not sent).
infra::Result<std::string> stream_ollama_chat(
    std::string_view model, std::string_view system_prompt, std::string_view user_prompt,
    bool cloud, StreamContext context, const infra::CallContext& call,
    const CancelCheck& workflow_cancelled, const OllamaEndpoints& endpoints);

// One request, one complete reply, trimmed and never empty. The system message is sent only
// when the system prompt is not blank. `cancel` ends the request.
infra::Result<std::string> ollama_chat_with_system(
    std::string_view model, std::string_view system_prompt, std::string_view user_prompt,
    bool cloud, const OllamaEndpoints& endpoints, std::stop_token cancel);

// ollama_chat_with_system on the local server without a system prompt.
infra::Result<std::string> ollama_chat_once(
    std::string_view model, std::string_view prompt,
    const OllamaEndpoints& endpoints, std::stop_token cancel);

}  // namespace feature::llm

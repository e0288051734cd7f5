#pragma once
// The producer of the generate stream: one chat whose reply is streamed to the host, a local
// model unloaded afterwards, and a done line carrying the JSON found in the reply or the raw
// reply text.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "feature/llm/chat.h"
#include "infra/call_context.h"
#include "infra/codec/record_fwd.h"
#include "infra/result.h"

namespace feature {
class AppContext;
}

namespace feature::llm {

// The body of POST /stream/ollama/generate.
struct GenerateRequest {
  std::string model;
  std::string system_prompt;
  std::string user_text;
  std::optional<std::string> task_id;  // accepted and not used
  bool use_cloud = false;
  std::optional<std::string> knowledge_context;
  std::optional<std::vector<std::string>> selected_skill_ids;
  std::optional<std::string> workspace_root;
  std::optional<std::string> workspace_skills_dir;
  std::optional<std::string> bundled_skills_dir;
  std::optional<std::string> bundled_plugins_dir;
  std::optional<std::string> skill_context;

  // Camel-case keys in this order; also read as an array of the values in this order.
  static const infra::codec::Record<GenerateRequest>& record();
};

// The generate stream's channel capacity.
inline constexpr std::size_t kGenerateStreamCapacity = 32;

// The producer: writes the waiting line, the chat's lines and the done line on the call's
// stream, the model calls going to the context's endpoints. A local model is unloaded after the
// chat, also after a failed or abandoned one (that request does not take the call's token). The
// chat ends with "workflow cancelled" at the first reply chunk for which `workflow_cancelled`
// answers true (the stream's watch of workflow.cancel, taken as it began). A failure is returned
// for the error line.
infra::Status stream_ollama_generate(GenerateRequest request, const feature::AppContext& context,
                                     const infra::CallContext& call,
                                     const CancelCheck& workflow_cancelled);

// The reply as one JSON value when it is one (after trimming), else the span from its first
// "{" to its last "}" when that parses, else none.
std::optional<nlohmann::json> extract_manifest_json(std::string_view text);

}  // namespace feature::llm

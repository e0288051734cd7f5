/*
 * Runs one generation from request to done line: the skill text is resolved, the system prompt
 * built, a waiting line sent, the chat streamed, and the reply searched for JSON. A failure before
 * the chat returns at once, when no model has been asked for anything and there is nothing to
 * unload. After the chat the order matters: the unload comes before the reply is tested.
 */
#include "feature/llm/generate.h"

#include "feature/app_context.h"
#include "feature/llm/chat.h"
#include "feature/llm/generate_done.h"
#include "feature/llm/log_event.h"
#include "feature/llm/system_prompt.h"
#include "feature/llm/unload.h"
#include "feature/skills/context.h"
#include "infra/codec/json_reader.h"
#include "infra/codec/unicode.h"

namespace feature::llm {
namespace {

constexpr char kWaitingLine[] =
    "Waiting for model output (large models may take 1\u20133 minutes before the first token)"
    "\u2026";

// Hands over the request's selected ids and its own skill text along with the folders. An empty
// result is not an error: the prompt is then built without skill text.
infra::Result<std::optional<std::string>> skill_context_for(const GenerateRequest& request) {
  feature::skills::SkillsListParams folders{request.workspace_root, request.workspace_skills_dir,
                                            request.bundled_skills_dir,
                                            request.bundled_plugins_dir};
  return feature::skills::resolve_skill_context(request.selected_skill_ids, request.skill_context,
                                                folders);
}

}  // namespace

const infra::codec::Record<GenerateRequest>& GenerateRequest::record() {
  namespace codec = infra::codec;
  // Built once, on the first call. Moving an entry changes what a request sent as an array means,
  // because position alone picks the field there.
  static const codec::Record<GenerateRequest> r{
      "GenerateRequest",
      {codec::required("model", &GenerateRequest::model),
       codec::required("systemPrompt", &GenerateRequest::system_prompt),
       codec::required("userText", &GenerateRequest::user_text),
       codec::optional("taskId", &GenerateRequest::task_id),
       codec::defaulted("useCloud", &GenerateRequest::use_cloud),
       codec::optional("knowledgeContext", &GenerateRequest::knowledge_context),
       codec::optional("selectedSkillIds", &GenerateRequest::selected_skill_ids),
       codec::path_field(codec::optional("workspaceRoot", &GenerateRequest::workspace_root)),
       codec::path_field(codec::optional("workspaceSkillsDir", &GenerateRequest::workspace_skills_dir)),
       codec::path_field(codec::optional("bundledSkillsDir", &GenerateRequest::bundled_skills_dir)),
       codec::path_field(codec::optional("bundledPluginsDir", &GenerateRequest::bundled_plugins_dir)),
       codec::optional("skillContext", &GenerateRequest::skill_context)}};
  return r;
}

// For `Sure: {"a":1} done` the whole text does not parse, so the braces at 6 and 12 give a span of
// 7 characters, which does. Two separate objects in one reply give a span that covers both and
// does not parse, hence none.
std::optional<nlohmann::json> extract_manifest_json(std::string_view text) {
  if (auto whole = infra::codec::parse_json(infra::codec::trim(text)); whole.ok()) {
    return std::move(*whole);
  }
  std::size_t open = text.find('{');
  std::size_t close = text.rfind('}');
  // In "} {" the last closing brace precedes the first opening one, and the unsigned length below
  // would wrap around.
  if (open == std::string_view::npos || close == std::string_view::npos || close <= open) {
    return std::nullopt;
  }
  if (auto inner = infra::codec::parse_json(text.substr(open, close - open + 1)); inner.ok()) {
    return std::move(*inner);
  }
  return std::nullopt;
}

infra::Status stream_ollama_generate(GenerateRequest request, const feature::AppContext& context,
                                     const infra::CallContext& call,
                                     const CancelCheck& workflow_cancelled) {
  const OllamaEndpoints& endpoints = context.ollama();
  CORVANE_ASSIGN_OR_RETURN(std::optional<std::string> skills, skill_context_for(request));
  std::string system_prompt = build_system_prompt(request.system_prompt, request.knowledge_context,
                                                  skills, std::nullopt);
  // When the reader has already gone, this ends the call before a model is loaded.
  CORVANE_RETURN_IF_ERROR(emit_log(call, kWaitingLine));

  infra::Result<std::string> reply =
      stream_ollama_chat(request.model, system_prompt, request.user_text, request.use_cloud,
                         StreamContext{}, call, workflow_cancelled, endpoints);
  // A local model leaves memory after every generation, a failed or abandoned one included.
  if (!request.use_cloud) release_ollama_model(request.model, endpoints);
  if (!reply.ok()) return std::move(reply).error();

  GenerateDoneEvent done;
  done.manifest = extract_manifest_json(*reply);
  // The test is on the optional, not on the JSON in it, so a reply of null counts as a manifest
  // and raw stays absent.
  if (!done.manifest) done.raw = std::move(*reply);
  return call.send_line(done.to_line());
}

}  // namespace feature::llm

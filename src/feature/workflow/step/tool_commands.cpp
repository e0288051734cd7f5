#include "feature/workflow/step/tool_commands.h"

#include "feature/content/lenient.h"
#include "feature/workflow/step/tool_infographic.h"
#include "feature/workflow/step/tool_presentation.h"
#include "infra/codec/json_writer.h"
#include "infra/codec/unicode.h"

namespace feature::workflow::step::tool_commands {
namespace {

using nlohmann::json;

// The launcher program the command runs, as the run's request names it; without one the step
// fails with `missing`.
std::optional<std::string> set_launcher(ToolParams& params, const char* key,
                                        const std::optional<std::string>& launcher,
                                        std::string_view missing) {
  if (!launcher) return std::string(missing);
  params[key] = *launcher;
  return std::nullopt;
}

std::optional<std::string> prepare_convert(ToolParams& params, const StepContext& session,
                                           const WorkflowNode&) {
  return set_launcher(params, "converterPath", session.settings().converter_path, kConverterMissing);
}

std::optional<std::string> prepare_transcribe(ToolParams& params, const StepContext& session,
                                              const WorkflowNode&) {
  return set_launcher(params, "transcriberPath", session.settings().transcriber_path,
                      kTranscriberMissing);
}

std::optional<std::string> prepare_probe(ToolParams& params, const StepContext& session,
                                         const WorkflowNode&) {
  const StepSettings& ctx = session.settings();
  const auto& dirs = ctx.api_target_dirs;
  if (ctx.workspace_root) params["workspaceRoot"] = *ctx.workspace_root;
  if (dirs.api_targets_dir) params["apiTargetsDir"] = dirs.api_targets_dir->string();
  if (dirs.shipped_api_targets_dir) {
    params["bundledApiTargetsDir"] = dirs.shipped_api_targets_dir->string();
  }
  return std::nullopt;
}

std::optional<std::string> prepare_presentation(ToolParams& params, const StepContext& session,
                                                const WorkflowNode& node) {
  const StepSettings& ctx = session.settings();
  auto prepared = tool_presentation::prepare_presentation_command_params(
      params, ctx.catalog, ctx.skills, ctx.workspace_root, ctx.renderer_path, session.runs_dir(),
      session.run_id(), session.step_index(), node.id);
  if (!prepared.ok()) return prepared.error().display();
  return std::nullopt;
}

std::optional<std::string> prepare_infographic(ToolParams& params, const StepContext& session,
                                               const WorkflowNode&) {
  const StepSettings& ctx = session.settings();
  tool_infographic::prepare_infographic_command_params(params, ctx.catalog, ctx.skills,
                                                       ctx.workspace_root);
  return std::nullopt;
}

bool is_blank(std::string_view text) { return infra::codec::trim(text).empty(); }

const json* member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const std::string* string_member(const json& object, std::string_view key) {
  const json* value = member(object, key);
  return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

const std::string* non_blank_string(const json* value) {
  if (value == nullptr || !value->is_string()) return nullptr;
  const auto& text = value->get_ref<const std::string&>();
  return is_blank(text) ? nullptr : &text;
}

std::string artifact_comment(std::string_view path) {
  std::string out = "<!-- artifact: ";
  out += infra::codec::from_utf8_lossy(path);
  out += " -->";
  return out;
}

}  // namespace

std::optional<std::string> set_server_params(const ToolCommand& command, ToolParams& params,
                                             const StepContext& run, const WorkflowNode& node) {
  switch (command.server_params) {
    case ServerParams::Converter:
      return prepare_convert(params, run, node);
    case ServerParams::Transcriber:
      return prepare_transcribe(params, run, node);
    case ServerParams::ApiTargets:
      return prepare_probe(params, run, node);
    case ServerParams::Presentation:
      return prepare_presentation(params, run, node);
    case ServerParams::Infographic:
      return prepare_infographic(params, run, node);
  }
  return std::nullopt;
}

std::optional<std::string> check_answer(const ToolCommand& command, const json& answer) {
  if (command.renders_deck && non_blank_string(member(answer, "pptxPath")) == nullptr) {
    return std::string(kPptxRequired);
  }
  return std::nullopt;
}

std::string attach_tool_warnings(std::string text, const json* warnings) {
  if (warnings == nullptr || !warnings->is_array()) return text;
  std::string joined;
  bool any = false;
  for (const json& item : *warnings) {
    if (!item.is_string()) continue;
    if (any) joined += "; ";
    joined += infra::codec::from_utf8_lossy(item.get_ref<const std::string&>());
    any = true;
  }
  if (!any) return text;
  std::string out = "<!-- warnings: ";
  out += joined;
  out += " -->\n\n";
  out += text;
  return out;
}

std::string attach_presentation_artifacts(std::string text, const json* pptx_path) {
  const std::string* path = non_blank_string(pptx_path);
  return path ? artifact_comment(*path) : text;
}

std::string attach_tool_warnings_to_artifact(std::string_view path, const json* warnings) {
  return attach_tool_warnings(artifact_comment(path), warnings);
}

std::string normalize_tool_output(const ToolCommand& command, const json& answer) {
  if (const std::string* markdown = string_member(answer, "markdown")) {
    const json* warnings = member(answer, "warnings");
    const json* pptx_path = member(answer, "pptxPath");
    if (const std::string* deck = non_blank_string(pptx_path); deck && command.renders_deck) {
      return attach_tool_warnings_to_artifact(*deck, warnings);
    }
    return attach_presentation_artifacts(
        attach_tool_warnings(infra::codec::from_utf8_lossy(*markdown), warnings), pptx_path);
  }
  if (const std::string* text = string_member(answer, "text")) {
    return infra::codec::from_utf8_lossy(*text);
  }
  return infra::codec::to_pretty(answer);
}

std::string step_output(const ToolCommand& command, const json& answer, const WorkflowNode& node,
                        std::string_view previous_output) {
  std::string output = normalize_tool_output(command, answer);
  if (!command.takes_prior_output || is_blank(previous_output)) return output;
  const auto& params = node.data.tool_params;
  if (!params) return output;
  auto flag = params->find("prependPreviousOutput");
  if (flag == params->end() || !content::flag_text_is_true(flag->second)) return output;
  std::string prefixed = "## Prior Step Output\n";
  prefixed += infra::codec::trim(previous_output);
  prefixed += "\n\n";
  prefixed += output;
  return prefixed;
}

}  // namespace feature::workflow::step::tool_commands

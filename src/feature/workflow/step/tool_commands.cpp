/*
 * Makes one tool command call and turns its answer into the step's output text. call_command
 * checks that the needed program is named and picks the call_with instance for the command; that
 * one decodes the parameters into the command's record, lets fill() add the server's fields, sends
 * the record to the command runner and reads the result. refusal(), output_of() and step_output()
 * then decide the text. The record types select the overloads, so a new ToolCall needs a fill()
 * and an output_of() that accept its records. Failures are returned as a CallOutcome with its
 * failed flag set.
 */
#include "feature/workflow/step/tool_commands.h"

#include <type_traits>
#include <utility>
#include <vector>

#include "feature/content/lenient.h"
#include "feature/workflow/step/tool_infographic.h"
#include "feature/workflow/step/tool_presentation.h"
#include "infra/codec/json_writer.h"
#include "infra/codec/record.h"
#include "infra/codec/unicode.h"
#include "infra/stop_link.h"

namespace feature::workflow::step::tool_commands {
namespace {

using nlohmann::json;
namespace codec = infra::codec;

CallOutcome failure(std::string text) { return CallOutcome{std::move(text), true}; }

// A program the call runs that the run's request names none of; checked before anything else,
// so that a run without it fails the same way whatever the templates hold.
std::optional<std::string> missing_program(definition::ToolCall call, const StepSettings& settings) {
  // There is no default case, so a compiler that warns about unhandled enum values will point here
  // when ToolCall grows. The calls that need no program are listed for the same check.
  switch (call) {
    case definition::ToolCall::DocumentConvert:
      if (!settings.converter_path) return std::string(kConverterMissing);
      break;
    case definition::ToolCall::SpeechTranscribe:
      if (!settings.transcriber_path) return std::string(kTranscriberMissing);
      break;
    case definition::ToolCall::PresentationGenerate:
      if (!settings.renderer_path) {
        return infra::AppError::invalid_params(std::string(tool_presentation::kRendererMissing))
            .display();
      }
      break;
    case definition::ToolCall::ApiProbe:
    case definition::ToolCall::InfographicNotebookLm:
      break;
  }
  return std::nullopt;
}

// ---- the fields only the server sets, from the run ----

infra::Status fill(content::DocumentConvertParams& params, const StepContext& session,
                   const definition::WorkflowNode&) {
  // Assigned unconditionally after decoding, so the request's path replaces whatever the decoded
  // record held. missing_program() has already made sure that there is one.
  params.converter_path = session.settings().converter_path;
  return infra::ok_status();
}

infra::Status fill(llm::SpeechTranscribeParams& params, const StepContext& session,
                   const definition::WorkflowNode&) {
  params.transcriber_path = session.settings().transcriber_path;
  return infra::ok_status();
}

infra::Status fill(api_target::ApiProbeParams& params, const StepContext& session,
                   const definition::WorkflowNode&) {
  // The whole folder set is replaced, so a folder the request left out does not survive from the
  // parameters.
  params.folders = session.settings().api_target_dirs;
  return infra::ok_status();
}

infra::Status fill(presentation::PresentationGenerateParams& params, const StepContext& session,
                   const definition::WorkflowNode& node) {
  const StepSettings& settings = session.settings();
  // The one fill() that can fail: its error ends the step before the command is sent. It also
  // needs the run id, step index and node id, which the other overloads do not use.
  return tool_presentation::prepare_presentation_command_params(
      params, settings.catalog, settings.skills, settings.workspace_root, settings.renderer_path,
      session.runs_dir(), session.run_id(), session.step_index(), node.id);
}

infra::Status fill(infographic::InfographicNotebookLmParams& params, const StepContext& session,
                   const definition::WorkflowNode&) {
  const StepSettings& settings = session.settings();
  tool_infographic::prepare_infographic_command_params(params, settings.catalog, settings.skills,
                                                       settings.workspace_root);
  return infra::ok_status();
}

// ---- the result ----

template <class Result>
infra::Result<Result> read_result(json answer) {
  // A command whose result type is plain JSON has no record to check, so any answer passes here
  // and normalize_tool_output() copes with its shape. The other types must decode.
  if constexpr (std::is_same_v<Result, json>) {
    return answer;
  } else {
    return codec::decode_json<Result>(answer);
  }
}

bool is_blank(std::string_view text) { return infra::codec::trim(text).empty(); }

// For example, "out/deck.pptx" becomes "<!-- artifact: out/deck.pptx -->". Bytes of the path that
// are not UTF-8 are replaced, so the comment may then differ from the real path.
std::string artifact_comment(std::string_view path) {
  std::string out = "<!-- artifact: ";
  out += infra::codec::from_utf8_lossy(path);
  out += " -->";
  return out;
}

// Why a result cannot be used; none for every result but a deck renderer's that names no deck.
template <class Result>
std::optional<std::string> refusal(const Result&) {
  return std::nullopt;
}
// Overload resolution prefers this non-template function to the template above for a
// GeneratedPresentation. A path of only whitespace is refused like a missing one.
std::optional<std::string> refusal(const presentation::GeneratedPresentation& result) {
  if (!result.pptx_path || is_blank(*result.pptx_path)) return std::string(kPptxRequired);
  return std::nullopt;
}

std::string output_of(const json& result) { return normalize_tool_output(result); }
std::string output_of(const api_target::ProbeReport& result) {
  return infra::codec::from_utf8_lossy(result.markdown);
}
// The deck stands for the output; refusal() made sure there is one.
std::string output_of(const presentation::GeneratedPresentation& result) {
  return attach_tool_warnings(artifact_comment(*result.pptx_path), result.warnings);
}
std::string output_of(const infographic::KnowledgeMap& result) {
  // A missing warnings list is treated as an empty one, so the markdown then goes out without a
  // warnings comment.
  return attach_tool_warnings(infra::codec::from_utf8_lossy(result.markdown),
                              result.warnings.value_or(std::vector<std::string>()));
}

// ---- the call ----

infra::Result<json> dispatch(StepContext& session, std::string_view method, const json& params) {
  // The host leaving ends the command (its child killed) as a stop of the run does (a cancel,
  // a delete): the run is left paused at this step, free to be resumed at once.
  const infra::StopLink stop(session.stream().cancel, session.stop_token());
  // `stop` has to stay alive until run() returns, since the command watches its token; that is why
  // it is a named local. Only the token is passed on, not the step's stream.
  const infra::CallContext call{.cancel = stop.token()};
  return session.commands().run(method, params, call);
}

template <definition::ToolCall Call>
CallOutcome call_with(const definition::ToolCommand& command, const ToolParams& params, StepContext& session,
                      const definition::WorkflowNode& node) {
  using Records = definition::ToolRecords<Call>;
  // The rendered parameters are all texts; decoding turns them into the command's typed record. A
  // value that does not fit fails the step here, before the command is run.
  infra::Result<typename Records::Params> decoded =
      codec::decode_request<typename Records::Params>(json(params));
  if (!decoded.ok()) return failure(decoded.error().display());
  typename Records::Params filled = std::move(decoded).value();
  if (infra::Status set = fill(filled, session, node); !set.ok()) {
    return failure(set.error().display());
  }
  // The filled record is encoded back to JSON because the runner takes a method name and JSON
  // parameters, as for an outside call.
  infra::Result<json> answer = dispatch(session, command.name, codec::encode_json(filled));
  // Whatever the command answered once the run was stopped or the host left, the step did not
  // complete.
  if (session.stop_requested() || session.stream().cancel.stop_requested()) {
    // Tested before the answer's own error, so a command cut short by the stop is reported as
    // cancelled and not by whatever error its ending caused. A successful answer is dropped too.
    return failure(run_cancelled().display());
  }
  if (!answer.ok()) return failure(answer.error().display());
  infra::Result<typename Records::Result> result =
      read_result<typename Records::Result>(std::move(*answer));
  // The command answers its own result record: one that does not read is its fault.
  if (!result.ok()) return failure(infra::AppError::internal(result.error().message()).display());
  if (std::optional<std::string> refused = refusal(*result)) return failure(std::move(*refused));
  return CallOutcome{step_output(command, output_of(*result), node, session.previous_output())};
}

// Returns null both for a missing key and for a value that is not an object, so callers need no
// type check first. The pointer leads into `object` and is valid only while that lives unchanged.
const json* member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A member of another type counts as missing: {"markdown": 5} gives null, and
// normalize_tool_output() goes on to "text".
const std::string* string_member(const json& object, std::string_view key) {
  const json* value = member(object, key);
  return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

}  // namespace

CallOutcome call_command(const definition::ToolCommand& command, const ToolParams& params, StepContext& session,
                         const definition::WorkflowNode& node) {
  if (std::optional<std::string> missing = missing_program(command.call, session.settings())) {
    return failure(std::move(*missing));
  }
  // The command is known only at run time, while call_with needs it as a template argument to
  // choose the record types; each case makes that step for one value.
  switch (command.call) {
    case definition::ToolCall::DocumentConvert:
      return call_with<definition::ToolCall::DocumentConvert>(command, params, session, node);
    case definition::ToolCall::SpeechTranscribe:
      return call_with<definition::ToolCall::SpeechTranscribe>(command, params, session, node);
    case definition::ToolCall::ApiProbe:
      return call_with<definition::ToolCall::ApiProbe>(command, params, session, node);
    case definition::ToolCall::PresentationGenerate:
      return call_with<definition::ToolCall::PresentationGenerate>(command, params, session, node);
    case definition::ToolCall::InfographicNotebookLm:
      return call_with<definition::ToolCall::InfographicNotebookLm>(command, params, session, node);
  }
  // Reached only by a value that matches none of the cases above; it fails the step instead of
  // running off the end of the function.
  return failure(infra::AppError::internal("unknown tool call").display());
}

// The warnings go in front of the text in one comment: {"a", "b"} with the text "T" gives "<!--
// warnings: a; b -->", an empty line and then "T". Without warnings the text is returned
// unchanged. Only the warnings are made valid UTF-8 here; the text is taken as given.
std::string attach_tool_warnings(std::string text, const std::vector<std::string>& warnings) {
  if (warnings.empty()) return text;
  std::string out = "<!-- warnings: ";
  for (std::size_t i = 0; i < warnings.size(); ++i) {
    if (i > 0) out += "; ";
    out += infra::codec::from_utf8_lossy(warnings[i]);
  }
  out += " -->\n\n";
  out += text;
  return out;
}

// The first match wins: a markdown result that names a deck becomes the artifact comment alone,
// without its markdown and warnings; other markdown keeps its warnings; then comes "text";
// anything else is printed as JSON. "pptxPath" counts only beside "markdown", so {"text": "hi",
// "pptxPath": "x"} gives "hi".
std::string normalize_tool_output(const json& result) {
  if (const std::string* markdown = string_member(result, "markdown")) {
    const json* pptx_path = member(result, "pptxPath");
    if (pptx_path && pptx_path->is_string() &&
        !is_blank(pptx_path->get_ref<const std::string&>())) {
      return artifact_comment(pptx_path->get_ref<const std::string&>());
    }
    std::vector<std::string> warnings;
    if (const json* listed = member(result, "warnings"); listed && listed->is_array()) {
      for (const json& item : *listed) {
        // Entries that are not texts are skipped without failing the step: ["a", 3] leaves only
        // "a".
        if (item.is_string()) warnings.push_back(item.get<std::string>());
      }
    }
    return attach_tool_warnings(infra::codec::from_utf8_lossy(*markdown), warnings);
  }
  if (const std::string* text = string_member(result, "text")) {
    return infra::codec::from_utf8_lossy(*text);
  }
  return infra::codec::to_pretty(result);
}

// Puts the previous step's output in front only if the command allows it, that output is not blank
// and the node sets the flag. The flag is read from the node's raw parameters, so neither a
// rendered placeholder nor the tool's own template can switch it on.
std::string step_output(const definition::ToolCommand& command, std::string output, const definition::WorkflowNode& node,
                        std::string_view previous_output) {
  if (!command.takes_prior_output || is_blank(previous_output)) return output;
  const auto& params = node.data.tool_params;
  if (!params) return output;
  auto flag = params->find("prependPreviousOutput");
  if (flag == params->end() || !content::flag_text_is_true(flag->second)) return output;
  std::string prefixed = "## Prior Step Output\n";
  // Only the previous output is trimmed. With " A " before and "B" now, the result is the heading,
  // "A" on the next line, an empty line and "B".
  prefixed += infra::codec::trim(previous_output);
  prefixed += "\n\n";
  prefixed += output;
  return prefixed;
}

}  // namespace feature::workflow::step::tool_commands

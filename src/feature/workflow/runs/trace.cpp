#include "feature/workflow/runs/trace.h"

#include <algorithm>

#include "feature/workflow/runs/artifacts.h"
#include "feature/workflow/runs/run_folder.h"
#include "infra/codec/json_reader.h"
#include "infra/codec/json_writer.h"
#include "infra/codec/paths.h"
#include "infra/codec/quoted.h"
#include "infra/codec/record.h"
#include "infra/codec/unicode.h"
#include "infra/fs/folder.h"
#include "infra/log.h"

namespace feature::workflow::runs {

namespace fs = std::filesystem;
namespace codec = infra::codec;
using infra::AppError;
using infra::Result;
using nlohmann::json;

namespace {

constexpr std::string_view kEllipsis = "\u2026";

// The detail of a "step_prompt" entry: a JSON object (keys sorted) written as compact text.
struct PromptTraceDetail {
  std::string backend;
  std::string model;
  bool use_cloud = false;
  std::string system_prompt;
  std::string user_prompt;
  std::uint64_t token_estimate = 0;
  std::optional<std::string> mcp_server_id;
  std::optional<std::string> tool_name;
  std::optional<std::string> mcp_response;

  static const codec::Record<PromptTraceDetail>& record() {
    using D = PromptTraceDetail;
    static const codec::Record<D> r{"PromptTraceDetail",
                                    {
                                        codec::required("backend", &D::backend),
                                        codec::required("model", &D::model),
                                        codec::required("useCloud", &D::use_cloud),
                                        codec::required("systemPrompt", &D::system_prompt),
                                        codec::required("userPrompt", &D::user_prompt),
                                        codec::required("tokenEstimate", &D::token_estimate),
                                        codec::optional("mcpServerId", &D::mcp_server_id),
                                        codec::optional("toolName", &D::tool_name),
                                        codec::optional("mcpResponse", &D::mcp_response),
                                    }};
    return r;
  }
};

// What a manifest's values may cost once read, and an action line's, beside their text.
constexpr std::size_t kManifestMultiple = 3;
constexpr std::size_t kManifestFloor = 1024 * 1024;
constexpr std::size_t kActionLineMultiple = 4;
constexpr std::size_t kActionLineFloor = 64 * 1024;

void too_large(const fs::path& shown) {
  infra::log::warn("run file too large to read",
                   {{"path", codec::path_text(shown)}, {"limit", kReadLimitBytes}});
}

// A run-folder file read whole where it stands, or nothing when it is missing, not a regular
// file (a link, a FIFO, a device) or too large; the last is worth a warning, as the trace
// silently shrinks.
std::optional<std::string> read_run_file(const infra::fs::OpenFolder& folder, std::string_view name,
                                         const fs::path& shown) {
  std::error_code error;
  std::optional<std::string> text = read_regular_file(folder, std::string(name), error);
  if (error == std::errc::file_too_large) too_large(shown);
  return text;
}

// Whether a parse failed by what it would hold rather than by its syntax.
bool held_too_much(const infra::AppError& error) {
  return error.message().starts_with(codec::kJsonHeld);
}

json read_manifest(const infra::fs::OpenFolder& run, const fs::path& folder) {
  const fs::path shown = folder / kManifestFile;
  std::optional<std::string> text = read_run_file(run, kManifestFile, shown);
  if (!text || !codec::is_valid_utf8(*text)) return nullptr;
  Result<json> value = codec::parse_json_within(*text, kManifestMultiple * text->size() + kManifestFloor);
  if (!value.ok()) {
    if (held_too_much(value.error())) too_large(shown);
    return nullptr;
  }
  return std::move(value).value();
}

bool is_blank(std::string_view line) { return codec::trim(line).empty(); }

// The action lines as one JSON array's text, each line as its compact text (keys sorted, as a
// tree of it is written): only one line's tree stands at a time.
Result<codec::JsonText> read_actions(const infra::fs::OpenFolder& run, const fs::path& folder) {
  codec::JsonText actions{"[]"};
  const fs::path shown = folder / kActionsFile;
  std::optional<std::string> text = read_run_file(run, kActionsFile, shown);
  if (!text) return actions;

  // Every entry ends with its line feed; bytes after the last one are an entry whose append was
  // cut short (the process can be killed at any moment) and must not make the run unreadable.
  std::string_view all(*text);
  std::size_t complete_end = all.rfind('\n');
  complete_end = complete_end == std::string_view::npos ? 0 : complete_end + 1;
  std::string_view complete = all.substr(0, complete_end);
  std::string_view fragment = all.substr(complete_end);
  if (!codec::is_valid_utf8(complete)) return actions;

  std::string out = "[";
  bool too_much = false;
  auto add = [&](std::string_view line) -> infra::Status {
    Result<json> value = codec::parse_json_within(line, kActionLineMultiple * line.size() + kActionLineFloor);
    if (!value.ok()) {
      if (!held_too_much(value.error())) return value.error();
      too_much = true;
      return infra::ok_status();
    }
    if (out.size() > 1) out += ',';
    codec::append_compact(out, *value);
    return infra::ok_status();
  };
  while (!complete.empty() && !too_much) {
    std::size_t end = complete.find('\n');
    std::string_view line = complete.substr(0, end);
    complete.remove_prefix(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (is_blank(line)) continue;
    if (infra::Status added = add(line); !added.ok()) {
      return AppError::internal("parse actions line: " + added.error().message());
    }
  }
  if (!too_much && is_whole_action_tail(fragment)) CORVANE_RETURN_IF_ERROR(add(fragment));
  if (too_much) {
    too_large(shown);
    return actions;
  }
  out += ']';
  actions.text = std::move(out);
  return actions;
}

std::vector<TraceOutput> read_outputs(const infra::fs::OpenFolder& run, const fs::path& folder) {
  std::vector<TraceOutput> outputs;
  std::error_code error;
  // Only a real folder: a link there could list and preview any folder of the machine.
  const fs::path outputs_dir = folder / kOutputsFolder;
  std::optional<infra::fs::OpenFolder> listed = run.open_sub(kOutputsFolder, error);
  if (!listed) return outputs;
  std::optional<infra::fs::Listing> listing = listed->list(error);
  if (!listing) return outputs;
  std::vector<const infra::fs::FolderEntry*> files;
  for (const infra::fs::FolderEntry& entry : listing->entries) {
    // The entry's own type: a link is not a regular file here and is never followed.
    if (entry.type == infra::fs::EntryType::file) files.push_back(&entry);
  }
  std::sort(files.begin(), files.end(), [](const auto* a, const auto* b) { return a->name < b->name; });
  std::size_t bytes = 0;
  std::size_t left_out = 0;
  for (const infra::fs::FolderEntry* entry : files) {
    if (left_out > 0 || outputs.size() >= kTraceOutputs) {
      ++left_out;
      continue;
    }
    std::optional<std::string> text = read_run_file(*listed, entry->name, outputs_dir / entry->name);
    if (!text || !codec::is_valid_utf8(*text)) continue;
    std::string preview = truncate_trace(*text);
    if (preview.size() > kTraceOutputBytes - bytes) {
      ++left_out;
      continue;
    }
    bytes += preview.size();
    outputs.push_back(TraceOutput{.path = std::string(kOutputsFolder) + "/" + codec::from_utf8_lossy(entry->name),
                                  .preview = std::move(preview)});
  }
  if (left_out > 0) {
    infra::log::warn("run outputs left out",
                     {{"path", codec::path_text(outputs_dir)}, {"count", left_out},
                      {"limit", kTraceOutputs}, {"limit_bytes", kTraceOutputBytes}});
  }
  return outputs;
}

}  // namespace

const codec::Record<TraceOutput>& TraceOutput::record() {
  static const codec::Record<TraceOutput> r{"TraceOutput",
                                            {
                                                codec::required("path", &TraceOutput::path),
                                                codec::required("preview", &TraceOutput::preview),
                                            }};
  return r;
}

const codec::Record<RunTrace>& RunTrace::record() {
  static const codec::Record<RunTrace> r{"RunTrace",
                                         {
                                             codec::required("runId", &RunTrace::run_id),
                                             codec::required("manifest", &RunTrace::manifest),
                                             codec::required("actions", &RunTrace::actions),
                                             codec::required("outputs", &RunTrace::outputs),
                                         }};
  return r;
}

std::string truncate_trace(std::string_view text) {
  if (text.size() <= kTraceLimitBytes) return std::string(text);
  std::string out(codec::truncate_bytes(text, kTraceLimitBytes));
  out += kEllipsis;
  return out;
}

infra::Status log_step_trace(const std::optional<fs::path>& runs_dir, std::string_view run_id,
                             std::uint64_t step_index, std::string_view node_id,
                             const StepTrace& trace) {
  if (!runs_dir) return infra::ok_status();
  PromptTraceDetail fields;
  fields.backend = trace.backend;
  fields.model = trace.model;
  fields.use_cloud = trace.use_cloud;
  fields.system_prompt = truncate_trace(trace.system_prompt);
  fields.user_prompt = truncate_trace(trace.user_prompt);
  // A rough count on the full prompts, before cutting: four bytes per token, rounded up.
  fields.token_estimate = (trace.system_prompt.size() + trace.user_prompt.size() + 3) / 4;
  if (trace.mcp) {
    fields.mcp_server_id = std::string(trace.mcp->server_id);
    fields.tool_name = std::string(trace.mcp->tool_name);
    fields.mcp_response = truncate_trace(trace.mcp->response);
  }
  std::string detail = codec::to_compact(codec::encode_json(fields));
  return append_action_log(*runs_dir, run_id, progress::ActionKind::StepPrompt,
                           ActionFields{
                               .step_index = step_index,
                               .node_id = std::string(node_id),
                               .kind = StepKind::Agent,
                               .name = std::nullopt,
                               .detail = std::move(detail),
                               .status = "logged",
                           });
}

Result<RunTrace> read_run_trace(const fs::path& runs_dir, std::string_view run_id) {
  CORVANE_RETURN_IF_ERROR(check_run_id(run_id));
  const fs::path folder = run_dir(runs_dir, run_id);
  std::error_code error;
  // The run folder itself is never reached through a link: one there is no run folder.
  std::optional<infra::fs::OpenFolder> run = open_run_folder(runs_dir, run_id, error);
  if (!run) return AppError::invalid_params("run folder not found: " + codec::quoted_value(run_id));
  CORVANE_ASSIGN_OR_RETURN(codec::JsonText actions, read_actions(*run, folder));
  return RunTrace{.run_id = std::string(run_id),
                  .manifest = read_manifest(*run, folder),
                  .actions = std::move(actions),
                  .outputs = read_outputs(*run, folder)};
}

}  // namespace feature::workflow::runs

/*
 * Keeps the files of a workflow run on disk: manifest, action log, copied inputs, step outputs and
 * final output, all under one run folder. ensure_run_dir comes first, as it alone asks for the
 * folders to be created; the other writers expect them to exist. Functions that write under a run
 * id check it first, then hold the folder open and write through the held path. A step's text can
 * also name its result in an artifact comment line, which one function here writes and another
 * parses.
 */
#include "feature/workflow/artifacts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "feature/workflow/run_folder.h"
#include "feature/workflow/tool_command_table.h"
#include "infra/fs/file_io.h"
#include "infra/codec/json_reader.h"
#include "infra/codec/time.h"
#include "infra/codec/unicode.h"
#include "infra/safe_id.h"

namespace feature::workflow {

namespace fs = std::filesystem;
namespace codec = infra::codec;
using infra::AppError;
using infra::Result;
using infra::Status;

namespace {

// The blank inside each marker is part of the match: a line beginning "<!-- artifact:x" is not
// recognised.
constexpr std::string_view kArtifactOpen = "<!-- artifact: ";
constexpr std::string_view kArtifactClose = " -->";

// The command a tool step's tool id names, if any.
const ToolCommand* tool_command(std::optional<std::string_view> tool_id) {
  return tool_id ? find_tool_command(*tool_id) : nullptr;
}

// The prefix is joined to the system's text as it stands, so it must bring its own colon and
// blank; manifest errors pass an empty one.
AppError internal(std::string_view prefix, const std::error_code& error) {
  return AppError::internal(std::string(prefix) + os_error_text(error));
}

}  // namespace

const codec::Record<RunManifest>& RunManifest::record() {
  using M = RunManifest;
  static const codec::Record<M> r{"RunManifest",
                                  {
                                      codec::required("runId", &M::run_id),
                                      codec::required("workflowId", &M::workflow_id),
                                      codec::required("workflowName", &M::workflow_name),
                                      codec::required("status", &M::status),
                                      codec::required("createdAt", &M::created_at),
                                      codec::required("updatedAt", &M::updated_at),
                                      codec::required("stepCount", &M::step_count),
                                      codec::optional("finalOutputPath", &M::final_output_path),
                                  }};
  return r;
}

const codec::Record<ActionFields>& ActionFields::record() {
  using A = ActionFields;
  static const codec::Record<A> r{"ActionFields",
                                  {
                                      codec::optional("stepIndex", &A::step_index),
                                      codec::optional("nodeId", &A::node_id),
                                      codec::optional("kind", &A::kind),
                                      codec::optional("name", &A::name),
                                      codec::optional("detail", &A::detail),
                                      codec::optional("status", &A::status),
                                  }};
  return r;
}

const codec::Record<ActionLogEntry>& ActionLogEntry::record() {
  using A = ActionLogEntry;
  // The flattened fields share one object with timestamp, runId and stage, so a key added to
  // ActionFields must not repeat any of those three.
  static const codec::Record<A> r{"ActionLogEntry",
                                  {
                                      codec::required("timestamp", &A::timestamp),
                                      codec::required("runId", &A::run_id),
                                      codec::required("stage", &A::stage),
                                      codec::flatten(&A::fields),
                                  }};
  return r;
}

namespace {

// Writes the manifest into the open run folder, never through a link.
Status write_manifest_into(const infra::fs::OpenFolder& folder, const RunManifest& manifest) {
  const std::string text = codec::encode_pretty_json(manifest);
  if (auto error = infra::fs::write_file(held_path(folder) / kManifestFile, text, false)) {
    return internal("", error);
  }
  return infra::ok_status();
}

}  // namespace

// The path is split into parent and last component for hold_run_folder. It must not end in a
// slash, since filename() would then be empty. The run id is not checked at this level;
// write_manifest does that before it builds the path.
Status write_manifest_file(const fs::path& run_folder, RunManifest manifest) {
  std::error_code error;
  std::optional<infra::fs::OpenFolder> folder =
      hold_run_folder(run_folder.parent_path(), run_folder.filename().native(), false, error);
  if (!folder) return internal("", error);
  return write_manifest_into(*folder, manifest);
}

Status ensure_run_dir(const fs::path& runs_dir, std::string_view run_id,
                      std::string_view workflow_id, std::string_view workflow_name) {
  CORVANE_RETURN_IF_ERROR(check_run_id(run_id));
  // The run folder and its sub-folders are the sidecar's own: none is reached through a link.
  std::error_code error;
  std::optional<infra::fs::OpenFolder> folder = hold_run_folder(runs_dir, run_id, true, error);
  if (!folder) return internal("", error);
  // Both sub-folders are made up front because copy_input_file and write_step_output open them
  // without asking for creation.
  for (std::string_view sub : {kOutputsFolder, kInputsFolder}) {
    if (!hold_run_sub(*folder, sub, true, error)) return internal("", error);
  }
  // One clock reading serves both stamps, so a new manifest has created_at equal to updated_at.
  std::string now = codec::now_rfc3339();
  RunManifest manifest{
      .run_id = std::string(run_id),
      .workflow_id = std::string(workflow_id),
      .workflow_name = std::string(workflow_name),
      .status = RunStatus::Running,
      .created_at = now,
      .updated_at = now,
      .step_count = 0,
      .final_output_path = std::nullopt,
  };
  return write_manifest_into(*folder, manifest);
}

// Builds the manifest from the run alone and merges nothing from the file on disk. A caller that
// passes no final_output_path therefore writes a manifest without one, even if an earlier manifest
// had it.
Status write_manifest(const fs::path& runs_dir, const WorkflowRun& run,
                      std::string_view workflow_name,
                      std::optional<std::string> final_output_path) {
  CORVANE_RETURN_IF_ERROR(check_run_id(run.id));
  RunManifest manifest{
      .run_id = run.id,
      .workflow_id = run.workflow_id,
      .workflow_name = std::string(workflow_name),
      .status = run.status,
      .created_at = run.created_at,
      .updated_at = run.updated_at,
      .step_count = run.steps.size(),
      .final_output_path = std::move(final_output_path),
  };
  return write_manifest_file(run_dir(runs_dir, run.id), std::move(manifest));
}

// Gives the copy's path relative to the run folder, or an empty optional when the candidate is not
// a file to copy. Errors are kept for a bad run id, folders that cannot be opened and a failed
// copy, so callers can offer any text as a candidate.
Result<std::optional<std::string>> copy_input_file(const fs::path& runs_dir,
                                                   std::string_view run_id,
                                                   std::string_view candidate) {
  CORVANE_RETURN_IF_ERROR(check_run_id(run_id));
  std::string_view trimmed = codec::trim(candidate);
  // Blank text and text still holding "{{" are not taken as paths, and the file system is not
  // asked about them.
  if (trimmed.empty() || trimmed.find("{{") != std::string_view::npos) {
    return std::optional<std::string>();
  }
  const fs::path source{std::string(trimmed)};
  std::error_code error;
  // A missing path, a folder and a failed probe all end here without an error. Links are followed,
  // so a link to a regular file qualifies, and a relative candidate is resolved against the
  // process's working directory.
  if (!fs::is_regular_file(source, error)) return std::optional<std::string>();

  std::string name = source.filename().string();
  // The name is returned as text in the relative path, so bytes that are not valid UTF-8 give way
  // to a fixed name.
  if (name.empty() || !codec::is_valid_utf8(name)) name = "input.bin";
  const std::string relative = std::string(kInputsFolder) + "/" + name;
  std::optional<infra::fs::OpenFolder> folder = hold_run_folder(runs_dir, run_id, false, error);
  std::optional<infra::fs::OpenFolder> inputs;
  // When the run folder did not open, inputs stays empty too, and error still holds the first
  // reason; one test below covers both cases.
  if (folder) inputs = hold_run_sub(*folder, kInputsFolder, false, error);
  if (!inputs) return internal("copy input file: ", error);
  const fs::path target = held_path(*inputs) / name;

  // Copying a file onto itself would empty it: a resumed step names the copy it made before.
  if (fs::equivalent(source, target, error)) return std::optional<std::string>(relative);
  // A link standing at the copy's name is replaced, never written through.
  struct stat standing {};
  // AT_SYMLINK_NOFOLLOW makes fstatat describe the link itself. Without it the call would describe
  // the link's target, and S_ISLNK could not be true.
  if (::fstatat(inputs->fd(), name.c_str(), &standing, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(standing.st_mode)) {
    ::unlinkat(inputs->fd(), name.c_str(), 0);
  }
  // copy_file clears error when it succeeds, so whatever the equivalence test left there, for
  // instance because no copy existed yet, is not mistaken for a failed copy.
  fs::copy_file(source, target, fs::copy_options::overwrite_existing, error);
  if (error) return internal("copy input file: ", error);
  return std::optional<std::string>(relative);
}

// The predicate append_action_log hands to append_line for judging a tail. {"stage":"x"} passes,
// while {"stage": is cut short and does not parse; a blank tail and one with broken UTF-8 are
// refused as well.
bool is_whole_action_tail(std::string_view tail) {
  return !codec::trim(tail).empty() && codec::is_valid_utf8(tail) && codec::is_json_text(tail);
}

Status append_action_log(const fs::path& runs_dir, std::string_view run_id,
                         std::string_view stage, ActionFields fields) {
  CORVANE_RETURN_IF_ERROR(check_run_id(run_id));
  ActionLogEntry entry{
      .timestamp = codec::now_rfc3339(),
      .run_id = std::string(run_id),
      .stage = std::string(stage),
      .fields = std::move(fields),
  };
  // One write of the entry with its line feed: a reader never sees one without the other.
  std::string line = codec::encode_json_text(entry);
  line += '\n';
  // append_line reports through this flag whether opening was what failed, so that its single
  // error can be given the fitting prefix.
  bool open_failed = false;
  std::error_code held_error;
  std::optional<infra::fs::OpenFolder> folder = hold_run_folder(runs_dir, run_id, false, held_error);
  if (!folder) return internal("open actions log: ", held_error);
  if (auto error = infra::fs::append_line(held_path(*folder) / kActionsFile, line, is_whole_action_tail,
                                          open_failed, false)) {
    return internal(open_failed ? "open actions log: " : "write actions log: ", error);
  }
  return infra::ok_status();
}

// Without a runs folder or a run id there is nowhere to log, and that counts as success: callers
// need not test for it. Kind and status come as arguments, the other fields from the event.
Status log_stage(const std::optional<fs::path>& runs_dir, const StageEvent& event,
                 std::optional<std::string> kind, std::optional<std::string> status) {
  if (!runs_dir || !event.run_id) return infra::ok_status();
  return append_action_log(*runs_dir, *event.run_id, stage_name(event.stage),
                           ActionFields{
                               .step_index = event.step_index,
                               .node_id = event.node_id,
                               .kind = std::move(kind),
                               .name = event.agent_name,
                               .detail = event.detail,
                               .status = std::move(status),
                           });
}

// Index 3, kind "agent", a node id that is "draft" after sanitizing, and extension "md" give
// step-03-agent-draft.md.
std::string step_output_file_name(std::uint64_t step_index, std::string_view kind,
                                  std::string_view node_id, std::string_view extension) {
  std::string index = std::to_string(step_index);
  // Padding to two digits makes names sort in step order for steps 0 to 99; 7 becomes 07, while
  // 100 keeps its three digits.
  if (index.size() < 2) index.insert(0, 2 - index.size(), '0');
  std::string name = "step-" + index;
  name += '-';
  name += kind;
  name += '-';
  name += infra::sanitize_filename_component(node_id);
  name += '.';
  name += extension;
  return name;
}

// Returns where the step's result lives: a path relative to the run folder when a file is written,
// otherwise the artifact path exactly as the output states it.
Result<std::string> write_step_output(const fs::path& runs_dir, std::string_view run_id,
                                      std::uint64_t step_index, std::string_view node_id,
                                      std::string_view kind,
                                      std::optional<std::string_view> tool_id,
                                      std::string_view output) {
  CORVANE_RETURN_IF_ERROR(check_run_id(run_id));
  if (!should_write_step_output_file(kind, tool_id, output)) {
    // The check above declines only when it found an artifact path in this same output, so the
    // empty fallback is not reached.
    return std::string(extract_artifact_path(output).value_or(""));
  }
  const std::string name =
      step_output_file_name(step_index, kind, node_id, step_output_extension(kind, tool_id));
  std::error_code error;
  std::optional<infra::fs::OpenFolder> folder = hold_run_folder(runs_dir, run_id, false, error);
  std::optional<infra::fs::OpenFolder> outputs;
  if (folder) outputs = hold_run_sub(*folder, kOutputsFolder, false, error);
  // Covers both opens: outputs can only be set when the run folder was held.
  if (!outputs) return internal("write step output: ", error);
  if (auto e = infra::fs::write_file(held_path(*outputs) / name, output, false)) {
    return internal("write step output: ", e);
  }
  return std::string(kOutputsFolder) + "/" + name;
}

std::string_view step_output_extension(std::string_view kind,
                                       std::optional<std::string_view> tool_id) {
  // Kind decides before the tool does: an agent step gets md whatever its tool id. Any other step
  // gets md only if its command is known and marked markdown_output; an absent or unknown tool
  // gives json.
  if (kind == "agent") return "md";
  const auto* command = tool_command(tool_id);
  return command && command->markdown_output ? "md" : "json";
}

bool should_write_step_output_file(std::string_view kind, std::optional<std::string_view> tool_id,
                                   std::string_view output) {
  const auto* command = tool_command(tool_id);
  // Everything but a deck-rendering tool step is written, including a tool step whose id names no
  // known command.
  if (kind != "tool" || !(command && command->renders_deck)) return true;
  std::optional<std::string_view> path = extract_artifact_path(output);
  // A deck step whose output holds "<!-- artifact: out/deck.pptx -->" already has its file, so
  // none is written. With no artifact line, or with another ending, the output is saved as usual;
  // the comparison is case-sensitive.
  return !(path && path->ends_with(".pptx"));
}

// The first complete artifact line decides. The result is a view into text, so the caller must
// keep that text alive while using it.
std::optional<std::string_view> extract_artifact_path(std::string_view text) {
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    // On the last line end is npos, and substr then takes all that remains; the next statement
    // empties text, which ends the loop.
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);

    line = codec::trim(line);
    if (!line.starts_with(kArtifactOpen)) continue;
    line.remove_prefix(kArtifactOpen.size());
    // The opening was cut off before this test, so the two markers cannot share a blank: "<!--
    // artifact: -->" leaves "-->", which lacks the leading blank, and the search goes on.
    if (!line.ends_with(kArtifactClose)) continue;
    line.remove_suffix(kArtifactClose.size());
    std::string_view path = codec::trim(line);
    // A marker with only blanks between its ends stops the search, even if a later line names a
    // path. With three blanks after the colon, each marker takes one and the third is trimmed
    // away.
    if (path.empty()) return std::nullopt;
    return path;
  }
  return std::nullopt;
}

// Path "a.md" and text " Hi " give "<!-- artifact: a.md -->", an empty line and "Hi". For
// extract_artifact_path to return the same path, it must be non-empty, stay on one line and have
// no blanks around it.
std::string attach_markdown_artifact_comment(std::string_view path, std::string_view text) {
  std::string out(kArtifactOpen);
  out += path;
  out += kArtifactClose;
  out += "\n\n";
  out += codec::trim(text);
  return out;
}

// Returns the file's name relative to the run folder and leaves the manifest alone;
// finalOutputPath is recorded when a path is passed to write_manifest.
Result<std::string> write_final_output(const fs::path& runs_dir, std::string_view run_id,
                                       std::string_view text) {
  CORVANE_RETURN_IF_ERROR(check_run_id(run_id));
  std::error_code error;
  std::optional<infra::fs::OpenFolder> folder = hold_run_folder(runs_dir, run_id, false, error);
  if (!folder) return internal("write final output: ", error);
  if (auto e = infra::fs::write_file(held_path(*folder) / kFinalOutputFile, text, false)) {
    return internal("write final output: ", e);
  }
  return std::string(kFinalOutputFile);
}

}  // namespace feature::workflow

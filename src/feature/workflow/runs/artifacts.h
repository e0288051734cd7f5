#pragma once
// What a run leaves in its folder besides the checkpoint: manifest.json, actions.jsonl,
// inputs/, outputs/ and final-output.md. Every operation is a short blocking file operation and
// checks the run id with the id rule before it touches the folder.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "feature/workflow/progress/events.h"
#include "feature/workflow/runs/run.h"
#include "infra/codec/record_fwd.h"
#include "infra/result.h"

namespace feature::workflow::runs {

// The content of manifest.json, written pretty in declaration order.
struct RunManifest {
  std::string run_id;
  std::string workflow_id;
  std::string workflow_name;
  AnyRunStatus status;
  std::string created_at;
  std::string updated_at;
  std::uint64_t step_count = 0;
  // Relative to the run folder: "final-output.md" or a deck in outputs/.
  std::optional<std::string> final_output_path;

  bool operator==(const RunManifest&) const = default;
  static const infra::codec::Record<RunManifest>& record();
};

// The optional fields of an action-log entry, each left out of the line when absent.
struct ActionFields {
  std::optional<std::uint64_t> step_index;
  std::optional<std::string> node_id;
  std::optional<StepKind> kind;
  std::optional<std::string> name;
  // Always a JSON string, even when its text is JSON (the prompt trace).
  std::optional<std::string> detail;
  std::optional<std::string> status;

  bool operator==(const ActionFields&) const = default;
  static const infra::codec::Record<ActionFields>& record();
};

// One line of actions.jsonl, written compact in declaration order: timestamp, runId, stage,
// then the optional fields.
struct ActionLogEntry {
  std::string timestamp;
  std::string run_id;
  std::string stage;
  ActionFields fields;

  bool operator==(const ActionLogEntry&) const = default;
  static const infra::codec::Record<ActionLogEntry>& record();
};

inline constexpr std::string_view kManifestFile = "manifest.json";
inline constexpr std::string_view kActionsFile = "actions.jsonl";
inline constexpr std::string_view kFinalOutputFile = "final-output.md";
inline constexpr std::string_view kInputsFolder = "inputs";
inline constexpr std::string_view kOutputsFolder = "outputs";

// Lays out a new run's folder: outputs/, inputs/ (with every missing folder above) and a first
// manifest with status "running" and no steps.
infra::Status ensure_run_dir(const std::filesystem::path& runs_dir, std::string_view run_id,
                             std::string_view workflow_id, std::string_view workflow_name);

// Rewrites manifest.json from the run record, in the folder of the run's id.
infra::Status write_manifest(const std::filesystem::path& runs_dir, const WorkflowRun& run,
                             std::string_view workflow_name,
                             std::optional<std::string> final_output_path);

// Rewrites manifest.json from the run record (status, time, step count), keeping the workflow
// name and creation time it holds and its final output path unless `final_output_path` is
// given. A folder without a readable manifest is left as it is.
infra::Status refresh_manifest(const std::filesystem::path& runs_dir, const WorkflowRun& run,
                               std::optional<std::string> final_output_path = std::nullopt);

// The final output path a manifest holds, if it has a readable one.
std::optional<std::string> manifest_final_output(const std::filesystem::path& runs_dir,
                                                 std::string_view run_id);

// Writes manifest.json into an existing run folder, in place.
infra::Status write_manifest_file(const std::filesystem::path& run_folder, RunManifest manifest);

// The most of a tool step's input file that is copied into the run, told by its size first.
inline constexpr std::size_t kInputCopyBytes = 64 * 1024 * 1024;

// The block a copy reads and writes at a time.
inline constexpr std::size_t kInputCopyBlock = 64 * 1024;

// Copies the file that a tool parameter names into inputs/ and returns "inputs/{name}"; no path
// when the candidate is blank, holds an unfilled placeholder or names no regular file. The file
// is opened once, without waiting (a FIFO or a device is no regular file, whatever stood at the
// path a moment before), relative to its folder's descriptor and where it stands: a file whose
// folder lies inside `workspace_root` comes with the repository and is read only where its real
// path lies inside the root too ("copy input file: leads outside the folder being read"); any
// other is the user's own, links followed. A file above kInputCopyBytes is refused ("copy input
// file: file is larger than 64 MiB"), one that grows past it while copied too. The copy is written
// to a fresh hidden name in inputs/ and renamed over "{name}" (a link there is replaced, never
// written through), with the file's permission bits; a file that already is its own copy (a
// resumed step) is left as it is. `stop` ends a copy under way ("copy input file: cancelled");
// nothing is left of it. Other failures: "copy input file: {error}".
infra::Result<std::optional<std::string>> copy_input_file(
    const std::filesystem::path& runs_dir, std::string_view run_id, std::string_view candidate,
    const std::optional<std::filesystem::path>& workspace_root, std::stop_token stop);

// Whether the bytes after the last line feed of actions.jsonl (an append cut short) still read
// as an entry: not blank, UTF-8, one JSON value.
bool is_whole_action_tail(std::string_view tail);

// Appends one entry, time-stamped now, to actions.jsonl; the run folder is never created. An
// entry cut short before it (a resumed run's log) is ended or cut off, by is_whole_action_tail,
// so the log reads as before plus this entry. `stage` is the entry's text as it is written; the
// engine names its entries by the two forms below.
infra::Status append_action_log(const std::filesystem::path& runs_dir, std::string_view run_id,
                                std::string_view stage, ActionFields fields);
// An entry that no stream line reports, or one filed under a stage.
infra::Status append_action_log(const std::filesystem::path& runs_dir, std::string_view run_id,
                                progress::ActionKind kind, ActionFields fields);
infra::Status append_action_log(const std::filesystem::path& runs_dir, std::string_view run_id,
                                progress::Stage stage, ActionFields fields);

// Mirrors a stage event into the action log; nothing without a runs folder or a run id.
infra::Status log_stage(const std::optional<std::filesystem::path>& runs_dir,
                        const progress::StageEvent& event, std::optional<StepKind> kind,
                        std::optional<std::string> status);

// Writes a step's output into outputs/ and returns the relative path that stands for it; an
// output that names its rendered deck gets no file and returns the deck's path.
infra::Result<std::string> write_step_output(
    const std::filesystem::path& runs_dir, std::string_view run_id, std::uint64_t step_index,
    std::string_view node_id, StepKind kind, std::optional<std::string_view> tool_id,
    std::string_view output);

// "step-{index, two digits at least}-{kind}-{node id made safe}.{extension}"
std::string step_output_file_name(std::uint64_t step_index, StepKind kind,
                                  std::string_view node_id, std::string_view extension);

// "md" for agents and the text-producing tools, else "json".
std::string_view step_output_extension(StepKind kind, std::optional<std::string_view> tool_id);

// False only for a presentation tool step whose output names a .pptx deck.
bool should_write_step_output_file(StepKind kind, std::optional<std::string_view> tool_id,
                                   std::string_view output);

// The path of the first "<!-- artifact: {path} -->" line, if that path is not blank.
std::optional<std::string_view> extract_artifact_path(std::string_view text);

// The artifact line for `path`, an empty line, then the trimmed text.
std::string attach_markdown_artifact_comment(std::string_view path, std::string_view text);

// The final output path of a completed run whose last output is `last_output`: a ".pptx"
// artifact it names (lower case only), else none (the caller writes final-output.md).
std::optional<std::string> pptx_final_output(std::string_view last_output);

// Writes final-output.md and returns its relative path.
infra::Result<std::string> write_final_output(const std::filesystem::path& runs_dir,
                                              std::string_view run_id, std::string_view text);

}  // namespace feature::workflow::runs

/*
 * Creates, fills and reads back the folder of one workflow run. ensure_run_dir comes first: the
 * later writers open the run folder and its sub-folders without creating them, and fail or do
 * nothing when these are absent. Writers work through a held folder rather than a bare path, and
 * turn system errors into an AppError with a prefix naming the operation. A step's output text
 * also steers the flow: an artifact line in it can stand in for an output file and can become the
 * run's final output path.
 */
#include "feature/workflow/runs/artifacts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "feature/workflow/definition/tool_command_table.h"
#include "feature/workflow/runs/run_folder.h"
#include "infra/codec/json_reader.h"
#include "infra/codec/paths.h"
#include "infra/codec/time.h"
#include "infra/codec/unicode.h"
#include "infra/fs/file_io.h"
#include "infra/fs/inside.h"
#include "infra/fs/place.h"
#include "infra/safe_id.h"

namespace feature::workflow::runs {

namespace fs = std::filesystem;
namespace codec = infra::codec;
using infra::AppError;
using infra::Result;
using infra::Status;

namespace {

// The inner spaces belong to the markers, so a line must carry them to be recognised; writing and
// reading share these two constants and so stay in agreement.
constexpr std::string_view kArtifactOpen = "<!-- artifact: ";
constexpr std::string_view kArtifactClose = " -->";

// The command a tool step's tool id names, if any.
const definition::ToolCommand* tool_command(std::optional<std::string_view> tool_id) {
  // Null both for a step without a tool id and for an id the table does not know, so callers test
  // the pointer before they read a flag from it.
  return tool_id ? definition::find_tool_command(*tool_id) : nullptr;
}

AppError internal(std::string_view prefix, const std::error_code& error) {
  return AppError::internal(std::string(prefix) + os_error_text(error));
}

}  // namespace

const codec::Record<RunManifest>& RunManifest::record() {
  using M = RunManifest;
  // Built on the first call and shared from then on; initialisation of a function's static is
  // thread-safe. The keys are written in the order listed here, so moving a line changes the
  // file's layout.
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
  // The flattened fields stand beside timestamp, runId and stage in the same JSON object, not in a
  // nested one, so a key added to ActionFields must not repeat one of those three.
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

// Replaces a file of the open run folder whole, so that a process killed mid-write leaves the
// old content or the new, never an empty or cut file. A link at its name is refused, as the
// folder's files are never written through one. `durable`: flushed before and after the rename,
// for what nothing else can write again after a power cut.
std::error_code replace_run_file(const infra::fs::OpenFolder& folder, std::string_view name, std::string_view text,
                                 bool durable) {
  const fs::path path = held_path(folder) / name;
  std::error_code error;
  // Looks at the name itself and not at what it leads to, so a dangling link is refused too. A
  // name where nothing stands yet is no link and goes on to be created.
  if (fs::is_symlink(path, error)) return std::make_error_code(std::errc::too_many_symbolic_link_levels);
  infra::fs::ReplaceOptions options;
  options.durable = durable;
  options.temp_follows_link = false;
  return infra::fs::replace_file(path, text, options).error;
}

// Writes the manifest into the open run folder, never through a link.
Status write_manifest_into(const infra::fs::OpenFolder& folder, const RunManifest& manifest) {
  const std::string text = codec::encode_pretty_json(manifest);
  // Written again from the run at each step and by a reconcile: no flush on the step's path.
  if (auto error = replace_run_file(folder, kManifestFile, text, false)) {
    return internal("", error);
  }
  return infra::ok_status();
}

}  // namespace

// Splits the path into the runs folder and the run's name, so `run_folder` must not end in a
// separator: the filename of "runs/r1/" is empty. A missing run folder is an error here and is not
// created.
Status write_manifest_file(const fs::path& run_folder, RunManifest manifest) {
  std::error_code error;
  std::optional<infra::fs::OpenFolder> folder =
      hold_run_folder(run_folder.parent_path(), run_folder.filename().native(), false, error);
  if (!folder) return internal("", error);
  return write_manifest_into(*folder, manifest);
}

Status ensure_run_dir(const fs::path& runs_dir, std::string_view run_id,
                      std::string_view workflow_id, std::string_view workflow_name) {
  // The id becomes a folder name below, so it is checked before any path is built from it.
  CORVANE_RETURN_IF_ERROR(check_run_id(run_id));
  // The run folder and its sub-folders are the sidecar's own: none is reached through a link.
  std::error_code error;
  std::optional<infra::fs::OpenFolder> folder = hold_run_folder(runs_dir, run_id, true, error);
  if (!folder) return internal("", error);
  // write_step_output and copy_input_file later open these two without creating them, so both must
  // exist before the first step runs. The manifest is written last, once the layout stands.
  for (std::string_view sub : {kOutputsFolder, kInputsFolder}) {
    if (!hold_run_sub(*folder, sub, true, error)) return internal("", error);
  }
  // Read once, so that a new run's creation and update times are equal.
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

// Reads the manifest, changes a few fields and writes it back. Only a bad run id or a failed write
// is reported; a folder or manifest that cannot be read gives ok with nothing written, so a caller
// cannot take ok as proof that a manifest exists.
Status refresh_manifest(const fs::path& runs_dir, const WorkflowRun& run,
                        std::optional<std::string> final_output_path) {
  CORVANE_RETURN_IF_ERROR(check_run_id(run.id));
  std::error_code error;
  std::optional<infra::fs::OpenFolder> folder = hold_run_folder(runs_dir, run.id, false, error);
  if (!folder) return infra::ok_status();
  std::optional<std::string> text = read_regular_file(*folder, kManifestFile, error);
  if (!text) return infra::ok_status();
  Result<RunManifest> manifest = codec::decode_json_text<RunManifest>(*text);
  if (!manifest.ok()) return infra::ok_status();
  manifest->status = run.status;
  manifest->updated_at = run.updated_at;
  manifest->step_count = run.steps.size();
  // An absent argument keeps the path already recorded, so this method can set or replace a final
  // output path but not clear one. write_manifest can clear it.
  if (final_output_path) manifest->final_output_path = std::move(final_output_path);
  return write_manifest_into(*folder, *manifest);
}

// Folds each failure (a bad id, no folder, no manifest, text that does not decode) into the same
// empty answer as a manifest without a final path; callers cannot tell these apart.
std::optional<std::string> manifest_final_output(const fs::path& runs_dir, std::string_view run_id) {
  if (!check_run_id(run_id).ok()) return std::nullopt;
  std::error_code error;
  std::optional<infra::fs::OpenFolder> folder = open_run_folder(runs_dir, run_id, error);
  if (!folder) return std::nullopt;
  std::optional<std::string> text = read_regular_file(*folder, kManifestFile, error);
  if (!text) return std::nullopt;
  Result<RunManifest> manifest = codec::decode_json_text<RunManifest>(*text);
  return manifest.ok() ? manifest->final_output_path : std::nullopt;
}

// Builds the manifest from its arguments alone and does not read the old one. It can therefore
// replace a manifest that no longer decodes, but an absent `final_output_path` drops a path
// recorded earlier; use refresh_manifest to keep it.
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

namespace {

constexpr std::string_view kCopyFailed = "copy input file: ";
constexpr std::string_view kCopyCancelled = "copy input file: cancelled";

using NoCopy = std::optional<std::string>;

// The input file, open for reading where it stands, or none when no regular file stands there
// (nothing, a folder, a FIFO, a device, a link that leads nowhere); `error` is set only for a
// file that is there but may not or cannot be read. Never waits on what it opens.
infra::fs::UniqueFd open_input(const fs::path& source, const std::optional<fs::path>& workspace_root,
                               struct stat& st, std::error_code& error) {
  // The holding folder is opened first and the file then relative to it, so the rule about the
  // workspace root is applied to the folder the file is really read from.
  const infra::fs::Place holder =
      infra::fs::Place::named(infra::fs::holding_folder(source), workspace_root);
  std::error_code ignored;
  std::optional<infra::fs::OpenFolder> folder = holder.open(ignored);
  // A folder that does not open counts as no file there: `error` stays empty and the caller
  // returns no path instead of a failure.
  if (!folder) return {};
  std::error_code failed;
  infra::fs::UniqueFd fd = infra::fs::open_inside(*folder, source.filename(), failed);
  // These errors mean that the candidate names no usable file, which is a normal outcome for a
  // tool parameter. Others are reported: a missing file gives no copy, while one without read
  // permission gives a "copy input file: " error.
  const bool no_file = failed == std::errc::no_such_file_or_directory ||
                       failed == std::errc::not_a_directory || failed == std::errc::is_a_directory ||
                       failed == std::errc::too_many_symbolic_link_levels ||
                       failed == infra::fs::kNotRegularFile;
  if (!fd.valid()) {
    if (!no_file) error = failed;
    return {};
  }
  // Asks the open descriptor, not the path, so size, mode and identity belong to the very file
  // that will be read even if the path is swapped meanwhile.
  if (::fstat(fd.get(), &st) != 0) {
    error.assign(errno, std::generic_category());
    return {};
  }
  return fd;
}

// A fresh hidden name in `folder`, created exclusively for writing.
infra::fs::UniqueFd create_temp(const infra::fs::OpenFolder& folder, std::string& name,
                                std::error_code& error) {
  // Shared by all threads of the process, so two copies running at once draw different numbers;
  // the process id in the name keeps separate processes apart.
  static std::atomic<unsigned long> counter{0};
  for (int attempt = 0;; ++attempt) {
    name = ".input-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".tmp";
    // O_EXCL makes the open fail when anything stands at the name, a link included. Mode 0600
    // keeps the unfinished copy to its owner until put_in_place sets the final bits.
    infra::fs::UniqueFd fd(::openat(folder.fd(), name.c_str(),
                                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.valid()) return fd;
    error.assign(errno, std::generic_category());
    // Only a taken name, such as one left by a killed process with the same id, is worth another
    // try. Attempts run from 0 to 100, so the loop gives up after 101 names.
    if (errno != EEXIST || attempt >= 100) return {};
  }
}

// How the copy loop ended. `whole` is also returned when a read or write failed, with the error
// set, so a copy is complete only when the result is `whole` and the error is empty.
enum class Copied { whole, too_large, stopped };

// Copies what `from` holds to `to`, block by block, up to kInputCopyBytes.
Copied copy_blocks(int from, int to, const std::stop_token& stop, std::error_code& error) {
  std::string block(kInputCopyBlock, '\0');
  std::size_t total = 0;
  for (;;) {
    // Checked before each read, so a cancel takes effect between blocks and not in the middle of
    // one.
    if (stop.stop_requested()) return Copied::stopped;
    const ssize_t n = ::read(from, block.data(), block.size());
    // A signal that interrupts the read is no failure. This must come before the general error
    // test; the loop then looks at the stop request again before it reads.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error.assign(errno, std::generic_category());
      return Copied::whole;
    }
    if (n == 0) return Copied::whole;
    total += static_cast<std::size_t>(n);
    // Counts what was really read, since the file may have grown after its size was taken. Exactly
    // 64 MiB (67108864 bytes) passes; a read that brings the total to 67108865 ends the copy
    // before that block is written.
    if (total > kInputCopyBytes) return Copied::too_large;
    if ((error = infra::fs::write_all(to, std::string_view(block.data(), static_cast<std::size_t>(n))))) {
      return Copied::whole;
    }
  }
}

// Gives the whole copy the file's permission bits and renames it over `name`, which replaces a
// link standing there instead of writing through it.
std::error_code put_in_place(infra::fs::UniqueFd copy, mode_t mode, const infra::fs::OpenFolder& inputs,
                             const std::string& temp, const std::string& name) {
  // Set while the copy still has its hidden name, so the final name never shows the temporary
  // 0600. The mask drops the file type bits: a mode of 0100644 gives 0644.
  if (::fchmod(copy.get(), mode & 07777) != 0) return {errno, std::generic_category()};
  // Closed before the rename because a write error may surface only at close; the file under the
  // final name then stays as it was.
  if (std::error_code closed = copy.close()) return closed;
  // Both names lie in the same held folder, so the rename is atomic: a reader finds the old file
  // or the whole new one.
  if (::renameat(inputs.fd(), temp.c_str(), inputs.fd(), name.c_str()) != 0) {
    return {errno, std::generic_category()};
  }
  return {};
}

// One message for both checks, the size known beforehand and the bytes counted during the copy.
AppError too_large() {
  return AppError::internal(std::string(kCopyFailed) +
                            infra::fs::read_error_text(infra::fs::kFileTooLarge, kInputCopyBytes));
}

}  // namespace

// Works in three stages: open and judge the source, see whether it already is the copy, then fill
// a temporary file and rename it. An ok result with an empty optional means there was nothing to
// copy, which is different from a failure.
Result<std::optional<std::string>> copy_input_file(const fs::path& runs_dir, std::string_view run_id,
                                                   std::string_view candidate,
                                                   const std::optional<fs::path>& workspace_root,
                                                   std::stop_token stop) {
  CORVANE_RETURN_IF_ERROR(check_run_id(run_id));
  std::string_view trimmed = codec::trim(candidate);
  // A candidate such as "data/{{name}}.csv" still waits for a value and names no real file. A NUL
  // would cut the path short when it reaches the system calls.
  if (trimmed.empty() || trimmed.find("{{") != std::string_view::npos || codec::holds_nul(trimmed)) {
    return NoCopy();
  }
  const fs::path source{std::string(trimmed)};
  // Opened once and judged on what was opened: a path that another process swaps for a FIFO
  // between a look and an open would hold the run in open() for good.
  struct stat st {};
  std::error_code error;
  infra::fs::UniqueFd input = open_input(source, workspace_root, st, error);
  if (!input.valid()) {
    if (error) return internal(kCopyFailed, error);
    return NoCopy();
  }
  // Refuses by size before a temporary file exists, so nothing has to be removed on this path.
  if (static_cast<std::uint64_t>(st.st_size) > kInputCopyBytes) return too_large();

  std::string name = source.filename().string();
  // Only the last component of the source is kept, so "/a/x.csv" and "/b/x.csv" both become
  // "inputs/x.csv" and the later copy replaces the earlier. The name is returned as text, hence
  // the substitute for one that is not UTF-8.
  if (name.empty() || !codec::is_valid_utf8(name)) name = "input.bin";
  const std::string relative = std::string(kInputsFolder) + "/" + name;
  std::optional<infra::fs::OpenFolder> folder = hold_run_folder(runs_dir, run_id, false, error);
  std::optional<infra::fs::OpenFolder> inputs;
  // Skipped when the run folder did not open, so `error` still tells the first failure and the one
  // test below covers both folders.
  if (folder) inputs = hold_run_sub(*folder, kInputsFolder, false, error);
  if (!inputs) return internal(kCopyFailed, error);

  // Copying a file onto itself would empty it: a resumed step names the copy it made before.
  struct stat standing {};
  // Device and inode together identify a file whatever path led to it. A link at the name is
  // compared as the link itself, with its own inode, so it does not pass for the copy and is
  // replaced by the rename.
  if (::fstatat(inputs->fd(), name.c_str(), &standing, AT_SYMLINK_NOFOLLOW) == 0 &&
      standing.st_dev == st.st_dev && standing.st_ino == st.st_ino) {
    return std::optional<std::string>(relative);
  }
  std::string temp;
  infra::fs::UniqueFd out = create_temp(*inputs, temp, error);
  if (!out.valid()) return internal(kCopyFailed, error);
  const Copied copied = copy_blocks(input.get(), out.get(), stop, error);
  // Both conditions are needed, since a failed read or write also returns `whole`. put_in_place
  // takes over the descriptor, and its own failure lands in `error` for the next test.
  if (copied == Copied::whole && !error) {
    error = put_in_place(std::move(out), st.st_mode, *inputs, temp, name);
  }
  if (copied == Copied::whole && !error) return std::optional<std::string>(relative);
  // Reached by each failure after the temporary file was created, a failed rename included. The
  // descriptor may already have been handed over, in which case there is nothing left to close
  // here; the hidden name is then removed.
  out.reset();
  ::unlinkat(inputs->fd(), temp.c_str(), 0);
  // These two outcomes leave `error` empty, so they must be told apart before the last line builds
  // its message from it.
  if (copied == Copied::stopped) return AppError::internal(std::string(kCopyCancelled));
  if (copied == Copied::too_large) return too_large();
  return internal(kCopyFailed, error);
}

// Passed to append_line to judge what an interrupted append left behind. A tail of {"runId":"r1"}
// lacks only its line feed and is kept, while {"runId": is no JSON value and is cut off.
bool is_whole_action_tail(std::string_view tail) {
  return !codec::trim(tail).empty() && codec::is_valid_utf8(tail) && codec::is_json_text(tail);
}

// The overloads below and log_stage all end here, so the id check, the time stamp and the line
// format are in one place.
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
  bool open_failed = false;
  std::error_code held_error;
  std::optional<infra::fs::OpenFolder> folder = hold_run_folder(runs_dir, run_id, false, held_error);
  if (!folder) return internal("open actions log: ", held_error);
  // `open_failed` is set by the call and only selects the prefix, so the message tells a log that
  // could not be opened from one that could not be written.
  if (auto error = infra::fs::append_line(held_path(*folder) / kActionsFile, line, is_whole_action_tail,
                                          open_failed, false)) {
    return internal(open_failed ? "open actions log: " : "write actions log: ", error);
  }
  return infra::ok_status();
}

Status append_action_log(const fs::path& runs_dir, std::string_view run_id, progress::ActionKind kind,
                         ActionFields fields) {
  return append_action_log(runs_dir, run_id, progress::action_name(kind), std::move(fields));
}

Status append_action_log(const fs::path& runs_dir, std::string_view run_id, progress::Stage stage,
                         ActionFields fields) {
  return append_action_log(runs_dir, run_id, progress::stage_name(stage), std::move(fields));
}

// Callers may pass each event without testing it first: one with no folder or run to be filed
// under is ok and leaves no entry. The event's agent name is stored as the entry's `name`, while
// `kind` and `status` come from the caller.
Status log_stage(const std::optional<fs::path>& runs_dir, const progress::StageEvent& event,
                 std::optional<StepKind> kind, std::optional<std::string> status) {
  if (!runs_dir || !event.run_id) return infra::ok_status();
  return append_action_log(*runs_dir, *event.run_id, event.stage,
                           ActionFields{
                               .step_index = event.step_index,
                               .node_id = event.node_id,
                               .kind = std::move(kind),
                               .name = event.agent_name,
                               .detail = event.detail,
                               .status = std::move(status),
                           });
}

std::string step_output_file_name(std::uint64_t step_index, StepKind kind,
                                  std::string_view node_id, std::string_view extension) {
  std::string index = std::to_string(step_index);
  // Pads on the left only: 3 becomes "03", while 12 and 123 stay as they are. Names sorted as text
  // therefore follow step order up to index 99.
  if (index.size() < 2) index.insert(0, 2 - index.size(), '0');
  std::string name = "step-" + index;
  name += '-';
  name += kind_name(kind);
  name += '-';
  // The node id comes from the workflow, so it is made fit for a file name; the index in front
  // keeps two steps of the same node and kind apart.
  name += infra::sanitize_filename_component(node_id);
  name += '.';
  name += extension;
  return name;
}

// The returned path has two possible sources: the file written here, or the deck that the tool's
// output already names. In the second case the folder is not touched.
Result<std::string> write_step_output(const fs::path& runs_dir, std::string_view run_id,
                                      std::uint64_t step_index, std::string_view node_id,
                                      StepKind kind,
                                      std::optional<std::string_view> tool_id,
                                      std::string_view output) {
  CORVANE_RETURN_IF_ERROR(check_run_id(run_id));
  if (!should_write_step_output_file(kind, tool_id, output)) {
    // The fallback to an empty string is a formality: should_write_step_output_file returns false
    // only after the same search found a path.
    return std::string(extract_artifact_path(output).value_or(""));
  }
  const std::string name =
      step_output_file_name(step_index, kind, node_id, step_output_extension(kind, tool_id));
  std::error_code error;
  std::optional<infra::fs::OpenFolder> folder = hold_run_folder(runs_dir, run_id, false, error);
  std::optional<infra::fs::OpenFolder> outputs;
  if (folder) outputs = hold_run_sub(*folder, kOutputsFolder, false, error);
  if (!outputs) return internal("write step output: ", error);
  if (auto e = infra::fs::write_file(held_path(*outputs) / name, output, false)) {
    return internal("write step output: ", e);
  }
  return std::string(kOutputsFolder) + "/" + name;
}

// An agent's output is Markdown whatever its tool id. A step of another kind with no tool id, or
// an unknown one, falls to "json".
std::string_view step_output_extension(StepKind kind, std::optional<std::string_view> tool_id) {
  if (kind == StepKind::Agent) return "md";
  const auto* command = tool_command(tool_id);
  return command && command->markdown_output ? "md" : "json";
}

bool should_write_step_output_file(StepKind kind, std::optional<std::string_view> tool_id,
                                   std::string_view output) {
  const auto* command = tool_command(tool_id);
  // The path is looked up only for tools that render a deck. An artifact line in another tool's
  // output, or in an agent's, does not keep that output from being written.
  if (kind != StepKind::Tool || !(command && command->renders_deck)) return true;
  std::optional<std::string_view> path = extract_artifact_path(output);
  // A deck tool whose output names no path, or one with another ending, still gets a file, so its
  // text is not lost. The comparison is case-sensitive, as in pptx_final_output.
  return !(path && path->ends_with(".pptx"));
}

// Goes through the text line by line without copying. The result is a view into `text`, so it is
// valid only as long as the caller keeps that text alive and unchanged.
std::optional<std::string_view> extract_artifact_path(std::string_view text) {
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Moves past this line before it is judged, so each `continue` below goes on with the next
    // one. The last line may lack a line feed; the rest is then empty and the loop ends.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);

    line = codec::trim(line);
    if (!line.starts_with(kArtifactOpen)) continue;
    line.remove_prefix(kArtifactOpen.size());
    // The opening marker has already taken its trailing space, so "<!-- artifact: -->" leaves only
    // "-->", which lacks the space of the closing marker. Such a line is skipped and the search
    // goes on.
    if (!line.ends_with(kArtifactClose)) continue;
    line.remove_suffix(kArtifactClose.size());
    std::string_view path = codec::trim(line);
    // A complete marker around blanks ends the search: a later artifact line is not considered.
    if (path.empty()) return std::nullopt;
    return path;
  }
  return std::nullopt;
}

// Writes the form that extract_artifact_path reads, with the line first so that it is found before
// any artifact line in the text itself. `path` must not hold a line feed, which would split the
// marker over two lines.
std::string attach_markdown_artifact_comment(std::string_view path, std::string_view text) {
  std::string out(kArtifactOpen);
  out += path;
  out += kArtifactClose;
  out += "\n\n";
  out += codec::trim(text);
  return out;
}

std::optional<std::string> pptx_final_output(std::string_view last_output) {
  std::optional<std::string_view> artifact = extract_artifact_path(last_output);
  if (!artifact) return std::nullopt;
  static constexpr std::string_view kSuffix = ".pptx";
  // The length is tested first because the subtraction is unsigned: for "x.md", 4 - 5 would wrap
  // to a huge offset and substr would throw.
  if (artifact->size() < kSuffix.size() ||
      artifact->substr(artifact->size() - kSuffix.size()) != kSuffix) {
    return std::nullopt;
  }
  return std::string(*artifact);
}

// Writes the file but does not record it. The returned path has to be passed to write_manifest or
// refresh_manifest before manifest_final_output can find it.
Result<std::string> write_final_output(const fs::path& runs_dir, std::string_view run_id,
                                       std::string_view text) {
  CORVANE_RETURN_IF_ERROR(check_run_id(run_id));
  std::error_code error;
  std::optional<infra::fs::OpenFolder> folder = hold_run_folder(runs_dir, run_id, false, error);
  if (!folder) return internal("write final output: ", error);
  if (auto e = replace_run_file(*folder, kFinalOutputFile, text, true)) {
    return internal("write final output: ", e);
  }
  return std::string(kFinalOutputFile);
}

}  // namespace feature::workflow::runs

#include "feature/workflow/runs/checkpoint.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "feature/workflow/runs/run_folder.h"
#include "infra/bound.h"
#include "infra/codec/paths.h"
#include "infra/codec/unicode.h"
#include "infra/fs/file_io.h"

namespace feature::workflow::runs {

namespace fs = std::filesystem;
namespace codec = infra::codec;
using infra::AppError;
using infra::Result;
using infra::Status;

struct CheckpointLock::Entry {
  std::recursive_mutex mutex;
};

CheckpointLocks::CheckpointLocks() = default;
CheckpointLocks::~CheckpointLocks() = default;

CheckpointLock::CheckpointLock(CheckpointLocks& locks, std::string_view run_id)
    : locks_(&locks), run_id_(run_id) {
  {
    infra::MutexLock guard(locks.mutex_);
    auto& slot = locks.entries_[run_id_];
    if (!slot.entry) slot.entry = std::make_unique<Entry>();
    entry_ = slot.entry.get();
    ++slot.users;
  }
  // Waited for outside the table's mutex, so that other runs' locks stay free to take.
  entry_->mutex.lock();
}

CheckpointLock::CheckpointLock(CheckpointLock&& other) noexcept
    : locks_(std::exchange(other.locks_, nullptr)),
      run_id_(std::move(other.run_id_)),
      entry_(std::exchange(other.entry_, nullptr)) {}

CheckpointLock& CheckpointLock::operator=(CheckpointLock&& other) noexcept {
  if (this != &other) {
    release();
    locks_ = std::exchange(other.locks_, nullptr);
    run_id_ = std::move(other.run_id_);
    entry_ = std::exchange(other.entry_, nullptr);
  }
  return *this;
}

CheckpointLock::~CheckpointLock() { release(); }

void CheckpointLock::release() noexcept {
  if (entry_ == nullptr) return;
  entry_->mutex.unlock();
  infra::MutexLock guard(locks_->mutex_);
  auto slot = locks_->entries_.find(run_id_);
  if (--slot->second.users == 0) locks_->entries_.erase(slot);
  entry_ = nullptr;
  locks_ = nullptr;
}

const codec::Record<PendingMcpCall>& PendingMcpCall::record() {
  using P = PendingMcpCall;
  static const codec::Record<P> r{"PendingMcpCall",
                                  {
                                      codec::required("serverId", &P::server_id),
                                      codec::required("toolName", &P::tool_name),
                                      codec::required("arguments", &P::arguments),
                                  },
                                  codec::Positional::complete};
  return r;
}

const codec::Record<ResumePoint>& ResumePoint::record() {
  using R = ResumePoint;
  static const codec::Record<R> r{"ResumePoint",
                                  {
                                      codec::required("nodeId", &R::node_id),
                                      codec::required("stepIndex", &R::step_index),
                                  },
                                  codec::Positional::complete};
  return r;
}

// The array form needs every element, the optional ones too (null for none), except the resume
// point, added later: arrays written before it may end without it.
const codec::Record<WorkflowCheckpoint>& WorkflowCheckpoint::record() {
  using C = WorkflowCheckpoint;
  static const codec::Record<C> r{"WorkflowCheckpoint",
                                  {
                                      codec::required("runId", &C::run_id),
                                      codec::required("workflowId", &C::workflow_id),
                                      codec::required("nextStepIndex", &C::next_step_index),
                                      codec::optional("activeNodeId", &C::active_node_id),
                                      codec::required("initialInput", &C::initial_input),
                                      codec::required("previousOutput", &C::previous_output),
                                      codec::required("completedSteps", &C::completed_steps),
                                      codec::required("executionOrder", &C::execution_order),
                                      codec::required("status", &C::status),
                                      codec::required("updatedAt", &C::updated_at),
                                      codec::optional("approvalPhase", &C::approval_phase),
                                      codec::optional("pendingNodeId", &C::pending_node_id),
                                      codec::optional("pendingMcpCall", &C::pending_mcp_call),
                                      codec::optional("loopRemaining", &C::loop_remaining),
                                      codec::added_later(codec::optional("resumeAt", &C::resume_at)),
                                  },
                                  codec::Positional::complete};
  return r;
}

fs::path state_path(const fs::path& runs_dir, std::string_view run_id) {
  return run_dir(runs_dir, run_id) / kStateFile;
}

namespace {

// What reads as no checkpoint: nothing there, or nothing the sidecar wrote (a link, a folder,
// a FIFO or a device).
bool no_checkpoint_file(const std::error_code& error) {
  return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory ||
         error == std::errc::too_many_symbolic_link_levels || error == std::errc::is_a_directory ||
         error == std::errc::no_such_device;
}

}  // namespace

bool has_checkpoint(const fs::path& runs_dir, std::string_view run_id) {
  if (!check_run_id(run_id).ok()) return false;
  std::error_code error;
  std::optional<infra::fs::OpenFolder> folder = open_run_folder(runs_dir, run_id, error);
  struct stat st {};
  return folder && ::fstatat(folder->fd(), std::string(kStateFile).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(st.st_mode);
}

Result<std::optional<WorkflowCheckpoint>> load_checkpoint(const fs::path& runs_dir,
                                                          std::string_view run_id) {
  CORVANE_RETURN_IF_ERROR(check_run_id(run_id));
  const fs::path path = state_path(runs_dir, run_id);
  std::error_code error;
  std::optional<infra::fs::OpenFolder> folder = open_run_folder(runs_dir, run_id, error);
  if (!folder) return std::optional<WorkflowCheckpoint>();
  // Opened where it stands and checked on what was opened, so a swap after any look at the
  // folder changes nothing; no checkpoint is larger than kCheckpointBytes.
  std::optional<std::string> text = read_regular_file(*folder, kStateFile, error, kCheckpointBytes);
  if (!text && no_checkpoint_file(error)) return std::optional<WorkflowCheckpoint>();
  if (!text) {
    const std::string why = error == std::errc::file_too_large
                                ? infra::larger_than_message("file", kCheckpointBytes)
                                : os_error_text(error);
    return AppError::internal("read checkpoint " + codec::path_text(path) + ": " + why);
  }
  if (!codec::is_valid_utf8(*text)) {
    return AppError::internal("read checkpoint " + codec::path_text(path) +
                              ": stream did not contain valid UTF-8");
  }
  // Read into the record from a text the reader takes over: what the record does not read is
  // never built, and what it reads holds a bounded multiple of the file.
  const std::size_t held = (text->size() / 2 * 3 + kCheckpointHeldFloor + infra::kMiB - 1) / infra::kMiB * infra::kMiB;
  Result<WorkflowCheckpoint> checkpoint =
      codec::decode_json_owning<WorkflowCheckpoint>(std::move(*text), nullptr, held);
  if (!checkpoint.ok()) {
    return AppError::internal("parse checkpoint " + codec::path_text(path) + ": " +
                              checkpoint.error().message());
  }
  return std::optional<WorkflowCheckpoint>(std::move(checkpoint).value());
}

Status write_checkpoint(CheckpointLocks& locks, const fs::path& runs_dir,
                        const WorkflowCheckpoint& checkpoint) {
  CORVANE_RETURN_IF_ERROR(check_run_id(checkpoint.run_id));
  // The writer replaces what it cannot write as text, so serialising cannot fail.
  return write_checkpoint_text(locks, runs_dir, checkpoint.run_id,
                               codec::encode_pretty_json(checkpoint));
}

namespace {

// The run folder a checkpoint is written to, made when missing and held open, never reached
// through a link: the checkpoint lands in the run folder itself.
Result<infra::fs::OpenFolder> hold_for_write(const fs::path& runs_dir, std::string_view run_id) {
  std::error_code error;
  std::optional<infra::fs::OpenFolder> held = hold_run_folder(runs_dir, run_id, true, error);
  if (!held) {
    return AppError::internal("mkdir " + codec::path_text(run_dir(runs_dir, run_id)) + ": " +
                              os_error_text(error));
  }
  return std::move(*held);
}

Status replace_state(const infra::fs::OpenFolder& held, const fs::path& folder, std::string_view text) {
  if (auto e = infra::fs::replace_file(held_path(held) / kStateFile, text,
                                       {.temp = held_path(held) / kStateTempFile, .temp_follows_link = false})) {
    if (e.at_rename) return AppError::internal("rename checkpoint: " + os_error_text(e.error));
    return AppError::internal("write " + codec::path_text(folder / kStateTempFile) + ": " +
                              os_error_text(e.error));
  }
  return infra::ok_status();
}

std::error_code last_error() { return {errno, std::generic_category()}; }

// Removes the entry `name` of an open folder; nothing there is fine.
std::error_code remove_entry(const infra::fs::OpenFolder& folder, std::string_view name) {
  if (::unlinkat(folder.fd(), std::string(name).c_str(), 0) != 0 && errno != ENOENT) return last_error();
  return {};
}

// Makes the mark of a checkpoint ahead of its row in `folder`; whatever stood at its name (a
// link, a file) gives way to it.
std::error_code mark_ahead(const infra::fs::OpenFolder& folder) {
  const std::string name(kStateAheadFile);
  if (auto e = remove_entry(folder, kStateAheadFile)) return e;
  const int fd = ::openat(folder.fd(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return last_error();
  ::close(fd);
  return {};
}

}  // namespace

Status write_checkpoint_text(CheckpointLocks& locks, const fs::path& runs_dir,
                             std::string_view run_id, std::string_view text) {
  CORVANE_RETURN_IF_ERROR(check_run_id(run_id));
  CORVANE_ASSIGN_OR_RETURN(infra::fs::OpenFolder held, hold_for_write(runs_dir, run_id));
  const CheckpointLock guard(locks, run_id);
  return replace_state(held, run_dir(runs_dir, run_id), text);
}

Status write_checkpoint_ahead(CheckpointLocks& locks, const fs::path& runs_dir, std::string_view run_id,
                             std::string_view text) {
  CORVANE_RETURN_IF_ERROR(check_run_id(run_id));
  CORVANE_ASSIGN_OR_RETURN(infra::fs::OpenFolder held, hold_for_write(runs_dir, run_id));
  const fs::path folder = run_dir(runs_dir, run_id);
  const CheckpointLock guard(locks, run_id);
  // Made first: the replace below flushes the folder, which keeps the mark with the checkpoint.
  if (std::error_code e = mark_ahead(held)) {
    return AppError::internal("write " + codec::path_text(folder / kStateAheadFile) + ": " + os_error_text(e));
  }
  return replace_state(held, folder, text);
}

Status write_checkpoint_ahead(CheckpointLocks& locks, const fs::path& runs_dir,
                             const WorkflowCheckpoint& checkpoint) {
  CORVANE_RETURN_IF_ERROR(check_run_id(checkpoint.run_id));
  return write_checkpoint_ahead(locks, runs_dir, checkpoint.run_id, codec::encode_pretty_json(checkpoint));
}

Status row_caught_up(CheckpointLocks& locks, const fs::path& runs_dir, std::string_view run_id) {
  CORVANE_RETURN_IF_ERROR(check_run_id(run_id));
  const CheckpointLock guard(locks, run_id);
  std::error_code error;
  std::optional<infra::fs::OpenFolder> folder = open_run_folder(runs_dir, run_id, error);
  if (!folder) return infra::ok_status();
  // Not flushed: a mark that comes back after a crash only has the row compared once more.
  if (std::error_code e = remove_entry(*folder, kStateAheadFile)) {
    return AppError::internal("delete checkpoint mark: " + os_error_text(e));
  }
  return infra::ok_status();
}

bool checkpoint_ahead(const fs::path& runs_dir, std::string_view run_id) {
  if (!check_run_id(run_id).ok()) return false;
  std::error_code error;
  std::optional<infra::fs::OpenFolder> folder = open_run_folder(runs_dir, run_id, error);
  struct stat st {};
  return folder &&
         ::fstatat(folder->fd(), std::string(kStateAheadFile).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

Status delete_checkpoint(CheckpointLocks& locks, const fs::path& runs_dir,
                         std::string_view run_id) {
  CORVANE_RETURN_IF_ERROR(check_run_id(run_id));
  const bool present = has_checkpoint(runs_dir, run_id);
  if (!present && !checkpoint_ahead(runs_dir, run_id)) return infra::ok_status();
  // Kept in order with writes, so a delete never lands between a write's steps. Through the
  // run folder's descriptor: a run folder swapped for a link meanwhile is not reached through.
  const CheckpointLock guard(locks, run_id);
  std::error_code error;
  std::optional<infra::fs::OpenFolder> folder = open_run_folder(runs_dir, run_id, error);
  if (!folder) return infra::ok_status();
  if (present) {
    if (std::error_code e = remove_entry(*folder, kStateFile)) {
      return AppError::internal("delete checkpoint: " + os_error_text(e));
    }
  }
  // The mark last: a crash in between leaves it to say the row was not compared yet.
  if (std::error_code e = remove_entry(*folder, kStateAheadFile)) {
    return AppError::internal("delete checkpoint: " + os_error_text(e));
  }
  return infra::ok_status();
}

CheckpointLock lock_checkpoint(CheckpointLocks& locks, std::string_view run_id) {
  return CheckpointLock(locks, run_id);
}

void enrich_runs_with_checkpoints(std::vector<WorkflowRun>& runs, const fs::path& runs_dir) {
  for (WorkflowRun& run : runs) run.has_checkpoint = has_checkpoint(runs_dir, run.id);
}

}  // namespace feature::workflow::runs

#pragma once
// The resumable state of a run: state.json in the run folder, pretty JSON in declaration order.
// A write goes through state.json.tmp, is flushed to stable storage and renamed over state.json,
// so a reader sees the previous or the new file whole. Writes (and deletes) of one run are
// serialised inside the process: the workflow engine and the MCP server's step completion may
// write the same run's checkpoint at once, and they share the temporary file.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "feature/workflow/runs/run.h"
#include "infra/codec/record.h"
#include "infra/mutex.h"
#include "infra/result.h"

namespace feature::workflow::runs {

// The MCP tool call whose approval the run waits for.
struct PendingMcpCall {
  std::string server_id;
  std::string tool_name;
  // Any JSON value; its objects keep their members sorted.
  nlohmann::json arguments;

  bool operator==(const PendingMcpCall&) const = default;
  static const infra::codec::Record<PendingMcpCall>& record();
};

// Where a run goes on: the node whose turn it is and the step index that turn has. A resume
// that finds the checkpoint's nextStepIndex equal to the index goes on before that node; one
// more means the step is done (an outside executor completed it) and the run goes on after it.
struct ResumePoint {
  std::string node_id;
  std::uint64_t step_index = 0;

  bool operator==(const ResumePoint&) const = default;
  static const infra::codec::Record<ResumePoint>& record();
};

struct WorkflowCheckpoint {
  std::string run_id;
  std::string workflow_id;
  std::uint64_t next_step_index = 0;
  std::optional<std::string> active_node_id;
  std::string initial_input;
  std::string previous_output;
  std::vector<WorkflowStepRun> completed_steps;
  std::vector<std::string> execution_order;
  AnyRunStatus status;
  std::string updated_at;
  std::optional<AnyApprovalPhase> approval_phase;
  std::optional<std::string> pending_node_id;
  std::optional<PendingMcpCall> pending_mcp_call;
  std::optional<std::uint32_t> loop_remaining;
  // Written by the engine; a checkpoint without it resumes by counting nextStepIndex steps.
  std::optional<ResumePoint> resume_at;

  bool operator==(const WorkflowCheckpoint&) const = default;
  static const infra::codec::Record<WorkflowCheckpoint>& record();
};

inline constexpr std::string_view kStateFile = "state.json";
inline constexpr std::string_view kStateTempFile = "state.json.tmp";

// run_dir(runs_dir, run_id) / "state.json". Checks nothing.
std::filesystem::path state_path(const std::filesystem::path& runs_dir, std::string_view run_id);

// The most a checkpoint is read: far above what a run writes (its outputs are bounded where
// they come in), so that a planted or sparse state.json cannot take the process's memory.
inline constexpr std::size_t kCheckpointBytes = 256 * 1024 * 1024;
// What a checkpoint's values may cost once read beside its text (infra::codec::JsonReadOptions):
// one and a half times its size and this much, so that its text, the values read and the record
// decoded from them hold at most about four times the file however short its values.
inline constexpr std::size_t kCheckpointHeldFloor = 16 * 1024 * 1024;

// True when the id passes the id rule and state.json is a regular file of the run folder. The
// run folder is the sidecar's own: no link in it is followed, neither at the run folder nor at
// state.json (run_folder.h). Never fails.
bool has_checkpoint(const std::filesystem::path& runs_dir, std::string_view run_id);

// The stored checkpoint, or none when there is no regular state.json (a link, a folder, a FIFO
// or a device there count as none). It is opened relative to the run folder's descriptor and
// read up to kCheckpointBytes ("read checkpoint {path}: file is larger than 256 MiB"); members
// the checkpoint does not read are parsed but never built, and values that would cost more
// than kCheckpointHeldFloor and one and a half times the file fail it ("parse checkpoint
// {path}: what the JSON text holds once read exceeds N at line L column C"). Its runId is
// returned as stored, not compared with the requested one.
infra::Result<std::optional<WorkflowCheckpoint>> load_checkpoint(
    const std::filesystem::path& runs_dir, std::string_view run_id);

class CheckpointLocks;

// Stores the checkpoint of the run its runId names, creating the run folder when needed, under
// the run's lock in `locks`.
infra::Status write_checkpoint(CheckpointLocks& locks, const std::filesystem::path& runs_dir,
                               const WorkflowCheckpoint& checkpoint);
// As write_checkpoint, with `text` the checkpoint's pretty text as encode_pretty_json gives it
// (the engine's RunText keeps it piece by piece).
infra::Status write_checkpoint_text(CheckpointLocks& locks, const std::filesystem::path& runs_dir,
                                    std::string_view run_id, std::string_view text);

// Beside state.json while it holds a save whose stored run may not have caught up with it yet:
// made before the checkpoint is replaced and removed once the run's row is stored. A crash or a
// database that refused the row leaves it, and the row is then brought in line with the
// checkpoint, the later of the two (reconcile.h). Nothing else reads it.
inline constexpr std::string_view kStateAheadFile = "state.json.ahead";

// write_checkpoint_text (write_checkpoint) that first marks the checkpoint ahead of the stored
// run. The mark is made where the checkpoint is written, so it is as durable as the checkpoint.
infra::Status write_checkpoint_ahead(CheckpointLocks& locks, const std::filesystem::path& runs_dir,
                                     std::string_view run_id, std::string_view text);
infra::Status write_checkpoint_ahead(CheckpointLocks& locks, const std::filesystem::path& runs_dir,
                                     const WorkflowCheckpoint& checkpoint);
// The run's row now says what its checkpoint says: the mark goes (none there is fine).
infra::Status row_caught_up(CheckpointLocks& locks, const std::filesystem::path& runs_dir,
                            std::string_view run_id);
// The mark stands in the run folder (no link is followed). Never fails.
bool checkpoint_ahead(const std::filesystem::path& runs_dir, std::string_view run_id);

// A held checkpoint lock of one run id (none when default-made); the table it came from must
// outlive it. Recursive within one thread.
class CheckpointLock {
 public:
  CheckpointLock() = default;
  CheckpointLock(CheckpointLocks& locks, std::string_view run_id);
  CheckpointLock(CheckpointLock&& other) noexcept;
  CheckpointLock& operator=(CheckpointLock&& other) noexcept;
  CheckpointLock(const CheckpointLock&) = delete;
  CheckpointLock& operator=(const CheckpointLock&) = delete;
  ~CheckpointLock();

  struct Entry;

 private:
  void release() noexcept;
  CheckpointLocks* locks_ = nullptr;
  std::string run_id_;
  Entry* entry_ = nullptr;
};

// The checkpoint locks of one process (AppContext::checkpoint_locks). Each run id has a lock of
// its own, kept only while someone holds or waits for it: a run's slow write (a flushed replace,
// a SQLite write under it) never holds up another run's. Thread-safe: the table's mutex is held
// only to find or drop an entry, never while a run's lock is waited for.
class CheckpointLocks {
 public:
  CheckpointLocks();
  ~CheckpointLocks();
  CheckpointLocks(const CheckpointLocks&) = delete;
  CheckpointLocks& operator=(const CheckpointLocks&) = delete;

 private:
  friend class CheckpointLock;
  // A run id's lock with the count of its holders and waiters; it goes with the last of them.
  struct Slot {
    std::unique_ptr<CheckpointLock::Entry> entry;
    std::size_t users = 0;
  };
  infra::Mutex mutex_;
  std::unordered_map<std::string, Slot> entries_ GUARDED_BY(mutex_);
};

// Holds the run's checkpoint lock, which every write and delete of state.json takes. A caller
// that reads state.json, decides and writes holds it across all three (the writes inside take
// it again), so the engine and the MCP server's step completion never both act on one reading
// of it. Keyed by the run id alone, so every spelling of the runs folder meets on one lock.
[[nodiscard]] CheckpointLock lock_checkpoint(CheckpointLocks& locks, std::string_view run_id);

// Removes state.json when it is a regular file, and its mark; the folder and its other files
// stay.
infra::Status delete_checkpoint(CheckpointLocks& locks, const std::filesystem::path& runs_dir,
                                std::string_view run_id);

// Sets every run's hasCheckpoint to whether its checkpoint exists now (false for an id the id
// rule refuses). Stores nothing.
void enrich_runs_with_checkpoints(std::vector<WorkflowRun>& runs,
                                  const std::filesystem::path& runs_dir);

}  // namespace feature::workflow::runs

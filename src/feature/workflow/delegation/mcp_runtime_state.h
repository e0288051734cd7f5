#pragma once
// McpRuntimeState: the delegated-step table, one per process, shared by every MCP session and
// the workflow engine. In memory only. Every operation takes the lock for its own length and
// hands out copies; none calls out while holding it.
//
// Besides the task record, each entry keeps the runs folder it was registered with (canonical;
// never serialised), so that a completion naming a runs folder can be checked against it, and
// a "taken" mark: a completion or failure takes the task for itself, and until it finishes or
// releases it every other caller finds no task under that key.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "feature/workflow/delegation/delegated_task.h"
#include "infra/result.h"
#include "infra/shared_mutex.h"

namespace feature::workflow::delegation {

class McpRuntimeState {
 public:
  McpRuntimeState() = default;

  // "{runId}:{stepIndex}".
  static std::string task_key(std::string_view run_id, std::uint64_t step_index);

  // Stores the task under its key, replacing any task (and any taking) of that key.
  void register_task(McpDelegatedTask task,
                     std::optional<std::filesystem::path> runs_dir = std::nullopt);
  std::optional<McpDelegatedTask> get_task(std::string_view run_id, std::uint64_t step_index) const;
  // Pending and claimed tasks, in no particular order.
  std::vector<McpDelegatedTask> list_pending() const;

  // A task with the runs folder it was registered with.
  struct Registered {
    McpDelegatedTask task;
    std::optional<std::filesystem::path> runs_dir;
  };
  // As get_task and list_pending, each task with its runs folder.
  std::optional<Registered> get_registered(std::string_view run_id, std::uint64_t step_index) const;
  std::vector<Registered> list_pending_registered() const;
  // InvalidParams "mcp task not found: {key}" or "mcp task already finished: {status}".
  infra::Result<McpDelegatedTask> claim_task(std::string_view run_id, std::uint64_t step_index,
                                      std::string_view claimant);

  // What a taker holds: the task, the runs folder it was registered with, and the ticket that
  // finishing or releasing it needs.
  struct Taken {
    McpDelegatedTask task;
    std::optional<std::filesystem::path> runs_dir;
    std::uint64_t ticket = 0;
  };
  // InvalidParams "mcp task not found: {key}" when there is none or another caller holds it.
  infra::Result<Taken> take_task(std::string_view run_id, std::uint64_t step_index);
  // Makes a taken task visible again; nothing when it was registered anew meanwhile.
  void release_task(std::string_view run_id, std::uint64_t step_index, std::uint64_t ticket);
  // Finishes a taken task with the status and removes it; "mcp task not found: {key}" when it
  // was registered anew meanwhile (the new registration stays).
  infra::Status finish_taken_task(std::string_view run_id, std::uint64_t step_index,
                                  std::uint64_t ticket, TaskStatus status);

  std::size_t size() const;

 private:
  struct Entry {
    McpDelegatedTask task;
    std::optional<std::filesystem::path> runs_dir;
    std::uint64_t ticket = 0;  // non-zero while taken
  };
  mutable infra::SharedMutex mutex_;
  std::map<std::string, Entry, std::less<>> tasks_ GUARDED_BY(mutex_);
  std::uint64_t next_ticket_ GUARDED_BY(mutex_) = 1;
};

}  // namespace feature::workflow::delegation

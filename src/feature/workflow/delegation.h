#pragma once
// The delegated-step state machine. The engine registers an MCP-backed step that an outside
// executor may take over; the executor, through the sidecar's MCP server, completes or fails
// it; or the engine's own tool call answers it first and settles it. Whoever takes the task
// from the table first (McpRuntimeState::take_task) records the step; the other finds no task.
//
// Completing or failing with a runs folder records the step in the run's checkpoint and stored
// run, under the checkpoint lock, so the engine's own writes of that checkpoint never act on
// the same reading of it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "feature/workflow/delegated_task.h"
#include "feature/workflow/delegation_table.h"
#include "feature/workflow/status.h"
#include "infra/codec/record.h"
#include "infra/result.h"

namespace feature {
struct AppContext;
}

namespace feature::workflow {

// The answer to a completion or failure.
struct StepCompleteResult {
  std::string run_id;
  std::uint64_t step_index = 0;
  TaskStatus status = TaskStatus::Completed;  // Completed or Failed
  std::string context_uri;
  static const infra::codec::Record<StepCompleteResult>& record();
};

// Stores the task (replacing one of the same run and step), then, given a runs folder, writes
// its mcp-task.json; that write's error is returned and the task stays registered.
infra::Status register_delegated_task(McpRuntimeState& table, std::optional<std::string> runs_dir,
                                      McpDelegatedTask task);

// Completes (no error) or fails (an error text) a delegated step. The task is taken for this
// call, so overlapping calls for one step see "mcp task not found" while it runs; a refusal or
// a failure gives it back. Given a runs folder (which must be the one the task was registered
// with), the step is recorded in the checkpoint (which must wait at this step for an outside
// executor) and in the stored run, and the run is left "paused" ("failed"). A completed step
// moves the run on behind it with its output handed on; a failed one leaves the run at the
// step with the output it was given, so a resume runs the step again. A retry after a
// failure past the checkpoint write does not record the step twice.
infra::Result<StepCompleteResult> complete_delegated_step(
    const AppContext& context, McpRuntimeState& table, std::string_view run_id,
    std::uint64_t step_index, std::string_view output,
    const std::optional<std::filesystem::path>& runs_dir, const std::optional<std::string>& error);
infra::Status fail_delegated_step(const AppContext& context, McpRuntimeState& table,
                                  std::string_view run_id, std::uint64_t step_index,
                                  std::string_view error,
                                  const std::optional<std::filesystem::path>& runs_dir);

// The engine's own tool call answered the step: the task leaves the table as completed. False
// (and the table untouched) when an outside executor took the task first; InvalidParams "mcp
// task not found: {key}" when it was registered anew while taken.
infra::Result<bool> settle_answered_step(McpRuntimeState& table, std::string_view run_id,
                                         std::uint64_t step_index);

}  // namespace feature::workflow

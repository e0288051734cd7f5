#pragma once
// The delegated-step state machine. The engine registers an MCP-backed step that an outside
// executor may take over; the executor, through the sidecar's MCP server, completes or fails
// it once the run waits (for an outside executor, or for the host); or the engine's own tool
// call answers it and settles it. A completion or failure holds the run in the live-run table
// while it is recorded: one of a run that executes is refused (so a tool is never called
// twice for one step, and an answer it gave is never dropped), and a resume or a delete of the
// run waits for it, so they meet the run as it left it.
//
// Completing or failing with a runs folder records the step in the run's checkpoint and stored
// run, under the checkpoint lock as well.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "feature/workflow/delegation/delegated_task.h"
#include "feature/workflow/delegation/delegated_task_file.h"
#include "feature/workflow/delegation/mcp_runtime_state.h"
#include "feature/workflow/status.h"
#include "infra/codec/record_fwd.h"
#include "infra/result.h"

namespace feature {
class AppContext;
}

namespace feature::workflow::delegation {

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
infra::Status register_delegated_task(McpRuntimeState& table,
                                      const std::optional<std::filesystem::path>& runs_dir,
                                      McpDelegatedTask task);

// Whether an outside executor's completion of the task would be recorded where its run uses
// it: the run waits for one at that step. Refused (InvalidParams, nothing written) when the
// run executes in this process ("delegated step {key} cannot be completed or failed while its
// run executes"), its stored run is gone ("workflow run not found: {runId}"), the checkpoint in
// the runs folder the task was registered with is gone ("checkpoint not found: {runId}") or no
// longer waits at that step ("delegated step is not awaiting an external executor: {key}"),
// or, for a run without a runs folder, its stored run does not wait for an outside executor
// (the same). A run deleted, rejected or gone on (here or in another process) refuses so.
infra::Status check_step_awaits_executor(const AppContext& context,
                                         const McpRuntimeState::Registered& registered);

// The pending and claimed tasks that the check lets through: what the listing and the prompt
// offer an outside executor.
std::vector<McpDelegatedTask> offered_tasks(const AppContext& context, const McpRuntimeState& table);
// One of them: none when the table has no such task, the check's refusal when it has one.
infra::Result<std::optional<McpDelegatedTask>> offered_task(const AppContext& context,
                                                            const McpRuntimeState& table,
                                                            std::string_view run_id,
                                                            std::uint64_t step_index);
// Claims an offered task; "mcp task not found: {key}" when there is none, the check's
// refusal, or claim_task's.
infra::Result<McpDelegatedTask> claim_delegated_step(const AppContext& context,
                                                     McpRuntimeState& table,
                                                     std::string_view run_id,
                                                     std::uint64_t step_index,
                                                     std::string_view claimant);

// Completes (no error) or fails (an error text) a delegated step, told success only once its
// output is recorded where the run uses it. The task is taken for this call, so overlapping
// calls for one step see "mcp task not found" while it runs; a refusal or a failure gives it
// back. A given runs folder must be the one the task was registered with ("runs folder does
// not match delegated step: {key}"); without one, the step goes to that folder all the same.
// The run is held first (refused as executing while it executes here or in another process on
// the runs folder), then checked as check_step_awaits_executor says (a completion may also
// find an earlier attempt of its own recorded), all before anything is written. With a runs
// folder the step is recorded in the checkpoint, then in the stored run, and the run is left
// "paused" ("failed"). A row the database refuses catches up with the checkpoint later: the
// step is recorded where the run goes on from, and the completion succeeds. A row deleted
// meanwhile refuses it, and the checkpoint is put back.
// A completed step moves the run on behind it with its output handed on; a failed one leaves
// the run at the step with the output it was given, so a resume runs the step again. A run
// without a runs folder cannot be resumed: only the table changes.
infra::Result<StepCompleteResult> complete_delegated_step(
    const AppContext& context, McpRuntimeState& table, std::string_view run_id,
    std::uint64_t step_index, std::string_view output,
    const std::optional<std::filesystem::path>& runs_dir, const std::optional<std::string>& error);
infra::Status fail_delegated_step(const AppContext& context, McpRuntimeState& table,
                                  std::string_view run_id, std::uint64_t step_index,
                                  std::string_view error,
                                  const std::optional<std::filesystem::path>& runs_dir);

// The engine's own tool call answered the step: the task leaves the table as completed. False
// when it was not there to settle (nothing else changes: the answer is the step's all the
// same).
bool settle_answered_step(McpRuntimeState& table, std::string_view run_id, std::uint64_t step_index);

}  // namespace feature::workflow::delegation

#include "feature/workflow/delegation.h"

#include <utility>

#include "feature/app_context.h"
#include "feature/workflow/checkpoint.h"
#include "feature/workflow/live_runs.h"
#include "feature/workflow/run.h"
#include "feature/workflow/run_store.h"
#include "infra/codec/time.h"

namespace feature::workflow {

namespace codec = infra::codec;
namespace fs = std::filesystem;
using infra::AppError;
using infra::Result;
using infra::Status;

const codec::Record<StepCompleteResult>& StepCompleteResult::record() {
  using R = StepCompleteResult;
  static const codec::Record<R> r{"StepCompleteResult",
                                  {
                                      codec::required("runId", &R::run_id),
                                      codec::required("stepIndex", &R::step_index),
                                      codec::required("status", &R::status),
                                      codec::required("contextUri", &R::context_uri),
                                  }};
  return r;
}

Status register_delegated_task(McpRuntimeState& table, std::optional<std::string> runs_dir,
                               McpDelegatedTask task) {
  std::optional<fs::path> folder;
  if (runs_dir) folder = comparable_folder(*runs_dir);
  table.register_task(task, folder);
  if (!runs_dir) return infra::ok_status();
  return write_mcp_task(*runs_dir, task);
}

namespace {

AppError executing(const std::string& key) {
  return AppError::invalid_params("delegated step " + key +
                                  " cannot be completed or failed while its run executes");
}

WorkflowStepRun step_record(const McpDelegatedTask& task, std::string_view output,
                            const std::optional<std::string>& error, const std::string& now) {
  WorkflowStepRun step;
  step.node_id = task.node_id;
  step.agent_id = task.agent_id;
  step.agent_name = task.agent_name;
  step.status = error ? StepStatus::Failed : StepStatus::Completed;
  step.input = task.user_prompt;
  if (!error) step.output = std::string(output);
  step.error = error;
  step.started_at = task.created_at;
  step.completed_at = now;
  return step;
}

AppError run_not_found(std::string_view run_id) {
  return AppError::invalid_params("workflow run not found: " + std::string(run_id));
}

// The step an earlier attempt of this very task already recorded.
bool same_attempt(const WorkflowStepRun& step, const McpDelegatedTask& task) {
  return step.node_id == task.node_id && step.started_at == task.created_at;
}

// Records the step in the checkpoint of the runs folder, then in the stored run. Nothing is
// written when a check refuses.
Status record_step(const AppContext& context, const McpRuntimeState::Taken& taken,
                   const fs::path& runs_dir, const WorkflowStepRun& step, std::string_view output,
                   const std::string& now) {
  const McpDelegatedTask& task = taken.task;
  const std::string key = McpRuntimeState::task_key(task.run_id, task.step_index);
  if (!taken.runs_dir || comparable_folder(runs_dir) != *taken.runs_dir) {
    return AppError::invalid_params("runs folder does not match delegated step: " + key);
  }
  // The engine's own writes of this checkpoint wait while it is read, checked and recorded.
  auto checkpoint_lock = lock_checkpoint(*context.checkpoint_locks, task.run_id);
  CORVANE_ASSIGN_OR_RETURN(std::optional<WorkflowCheckpoint> loaded,
                           load_checkpoint(runs_dir, task.run_id));
  if (!loaded) return AppError::invalid_params("checkpoint not found: " + task.run_id);
  WorkflowCheckpoint checkpoint = std::move(*loaded);

  WorkflowStepRun recorded = step;
  const bool failed = step.status == StepStatus::Failed;
  // A failed step stays the run's next one, as the engine leaves its own failed steps: a
  // resume runs it again with the input it had.
  const std::uint64_t next = failed ? task.step_index : task.step_index + 1;
  if (checkpoint.status == RunStatus::AwaitingExternal &&
      checkpoint.next_step_index == task.step_index) {
    checkpoint.completed_steps.push_back(step);
    if (!failed) checkpoint.previous_output = std::string(output);
    checkpoint.next_step_index = next;
    checkpoint.status = failed ? RunStatus::Failed : RunStatus::Paused;
    checkpoint.updated_at = now;
    CORVANE_RETURN_IF_ERROR(write_checkpoint(*context.checkpoint_locks, runs_dir, checkpoint));
  } else if (checkpoint.next_step_index == next &&
             !checkpoint.completed_steps.empty() &&
             same_attempt(checkpoint.completed_steps.back(), task)) {
    // An earlier attempt got this far; what it wrote stands.
    recorded = checkpoint.completed_steps.back();
  } else {
    return AppError::invalid_params("delegated step is not awaiting an external executor: " + key);
  }

  CORVANE_ASSIGN_OR_RETURN(std::optional<WorkflowRun> stored, context.runs->get_run(task.run_id));
  if (!stored) return run_not_found(task.run_id);
  WorkflowRun run = std::move(*stored);
  if (run.steps.empty() || !same_attempt(run.steps.back(), task)) run.steps.push_back(recorded);
  run.status = checkpoint.status;
  run.updated_at = now;
  // Over the row only: a run deleted elsewhere meanwhile is not brought back.
  CORVANE_ASSIGN_OR_RETURN(bool replaced, context.runs->update_run(run));
  if (!replaced) return run_not_found(task.run_id);
  return infra::ok_status();
}

}  // namespace

Result<StepCompleteResult> complete_delegated_step(const AppContext& context,
                                                   McpRuntimeState& table, std::string_view run_id,
                                                   std::uint64_t step_index,
                                                   std::string_view output,
                                                   const std::optional<fs::path>& runs_dir,
                                                   const std::optional<std::string>& error) {
  // The run's lock orders this against the run's executions and its deletion: a step is not
  // completed from outside while its run executes (its own tool call may be answering it),
  // and nothing is recorded into a run that is being deleted.
  LiveRun held;
  if (context.live_runs) {
    auto hold = context.live_runs->hold(std::string(run_id), runs_dir);
    if (!hold.ok()) return executing(McpRuntimeState::task_key(run_id, step_index));
    held = std::move(*hold);
  }
  CORVANE_ASSIGN_OR_RETURN(McpRuntimeState::Taken taken, table.take_task(run_id, step_index));
  const TaskStatus status = error ? TaskStatus::Failed : TaskStatus::Completed;
  const std::string now = codec::now_rfc3339();
  const WorkflowStepRun step = step_record(taken.task, output, error, now);
  if (runs_dir) {
    Status recorded = record_step(context, taken, *runs_dir, step, output, now);
    if (!recorded.ok()) {
      table.release_task(run_id, step_index, taken.ticket);
      return std::move(recorded).error();
    }
  }
  CORVANE_RETURN_IF_ERROR(table.finish_taken_task(run_id, step_index, taken.ticket, status));
  return StepCompleteResult{std::string(run_id), step_index, status,
                            context_uri(run_id, step_index)};
}

Status fail_delegated_step(const AppContext& context, McpRuntimeState& table,
                           std::string_view run_id, std::uint64_t step_index,
                           std::string_view error, const std::optional<fs::path>& runs_dir) {
  auto result = complete_delegated_step(context, table, run_id, step_index, "", runs_dir,
                                        std::string(error));
  if (!result.ok()) return std::move(result).error();
  return infra::ok_status();
}

bool settle_answered_step(McpRuntimeState& table, std::string_view run_id,
                          std::uint64_t step_index) {
  auto taken = table.take_task(run_id, step_index);
  return taken.ok() &&
         table.finish_taken_task(run_id, step_index, taken->ticket, TaskStatus::Completed).ok();
}

}  // namespace feature::workflow

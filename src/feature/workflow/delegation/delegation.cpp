#include "feature/workflow/delegation/delegation.h"

#include <utility>

#include "feature/app_context.h"
#include "feature/workflow/best_effort.h"
#include "feature/workflow/runs/checkpoint.h"
#include "feature/workflow/runs/live_runs.h"
#include "feature/workflow/runs/reconcile.h"
#include "feature/workflow/runs/run.h"
#include "feature/workflow/runs/run_store.h"
#include "infra/codec/quoted.h"
#include "infra/codec/time.h"
#include "infra/log.h"

namespace feature::workflow::delegation {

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

Status register_delegated_task(McpRuntimeState& table, const std::optional<fs::path>& runs_dir,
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

runs::WorkflowStepRun step_record(const McpDelegatedTask& task, std::string_view output,
                            const std::optional<std::string>& error, const std::string& now) {
  runs::WorkflowStepRun step;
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
  return AppError::invalid_params("workflow run not found: " + codec::quoted_value(run_id));
}

AppError not_awaiting(const std::string& key) {
  return AppError::invalid_params("delegated step is not awaiting an external executor: " + key);
}

// The step an earlier attempt of this very task already recorded.
bool same_attempt(const runs::WorkflowStepRun& step, const McpDelegatedTask& task) {
  return step.node_id == task.node_id && step.started_at == task.created_at;
}

bool waits_at(const runs::WorkflowCheckpoint& checkpoint, std::uint64_t step_index) {
  return checkpoint.status == RunStatus::AwaitingExternal && checkpoint.next_step_index == step_index;
}

// Where an outside executor's step goes: the run's checkpoint (with a runs folder) and its
// stored run, as read before anything is written.
struct Waiting {
  std::optional<runs::WorkflowCheckpoint> checkpoint;
  // An earlier attempt of this task recorded the step in the checkpoint already.
  bool recorded = false;
  runs::WorkflowRun run;
};

// Reads where the step would be recorded and refuses, writing nothing, when the run does not
// wait for an outside executor at that step. `failed`: the completion fails the step (none:
// only whether the run waits, an earlier attempt's record not counting).
Result<Waiting> find_waiting(const AppContext& context, const McpDelegatedTask& task,
                             const std::optional<fs::path>& runs_dir, std::optional<bool> failed) {
  const std::string key = McpRuntimeState::task_key(task.run_id, task.step_index);
  if (context.live_runs().executing(task.run_id)) return executing(key);
  Waiting waiting;
  if (runs_dir) {
    CORVANE_ASSIGN_OR_RETURN(std::optional<runs::WorkflowCheckpoint> loaded,
                             runs::load_checkpoint(*runs_dir, task.run_id));
    if (!loaded) return AppError::invalid_params("checkpoint not found: " + codec::quoted_value(task.run_id));
    if (!waits_at(*loaded, task.step_index)) {
      // A failed step stays the run's next one, as the engine leaves its own failed steps.
      const bool retried = failed && loaded->next_step_index ==
                                         (*failed ? task.step_index : task.step_index + 1) &&
                           !loaded->completed_steps.empty() &&
                           same_attempt(loaded->completed_steps.back(), task);
      if (!retried) return not_awaiting(key);
      waiting.recorded = true;
    }
    waiting.checkpoint = std::move(*loaded);
  }
  CORVANE_ASSIGN_OR_RETURN(std::optional<runs::WorkflowRun> stored, context.runs().get_run(task.run_id));
  if (!stored) return run_not_found(task.run_id);
  // Without a checkpoint the stored run alone says whether the run waits.
  if (!runs_dir && stored->status != RunStatus::AwaitingExternal) return not_awaiting(key);
  waiting.run = std::move(*stored);
  return waiting;
}

// Records the step in the checkpoint, marked ahead of the stored run, then in the stored run.
// A database that refuses the row leaves the step recorded in the checkpoint, where the run
// goes on from, and the row catches up with it later (reconcile.h). A row deleted meanwhile
// refuses the completion: the checkpoint is put back as it was, so that it leaves no trace.
Status record_step(const AppContext& context, const McpDelegatedTask& task,
                   const fs::path& runs_dir, Waiting waiting, const runs::WorkflowStepRun& step,
                   std::string_view output, const std::string& now) {
  runs::WorkflowCheckpoint& checkpoint = *waiting.checkpoint;
  const runs::WorkflowCheckpoint before = checkpoint;
  runs::WorkflowStepRun recorded = step;
  if (waiting.recorded) {
    // An earlier attempt got this far; what it wrote stands.
    recorded = checkpoint.completed_steps.back();
  } else {
    const bool failed = step.status == StepStatus::Failed;
    checkpoint.completed_steps.push_back(step);
    if (!failed) checkpoint.previous_output = std::string(output);
    // A failed step stays the run's next one: a resume runs it again with the input it had.
    checkpoint.next_step_index = failed ? task.step_index : task.step_index + 1;
    checkpoint.status = failed ? RunStatus::Failed : RunStatus::Paused;
    checkpoint.updated_at = now;
    CORVANE_RETURN_IF_ERROR(runs::write_checkpoint_ahead(context.checkpoint_locks(), runs_dir, checkpoint));
  }
  runs::WorkflowRun& run = waiting.run;
  if (run.steps.empty() || !same_attempt(run.steps.back(), task)) run.steps.push_back(recorded);
  run.status = checkpoint.status;
  run.updated_at = now;
  // Over the row only: a run deleted elsewhere meanwhile is not brought back.
  Result<bool> replaced = context.runs().update_run(run);
  if (!replaced.ok()) {
    infra::log::warn("completed step's row waits for the database",
                     {{"runId", task.run_id}, {"error", replaced.error().display()}});
    runs::catch_up_later(context, task.run_id, runs_dir, std::nullopt);
    return infra::ok_status();
  }
  if (*replaced) {
    warn_if_failed(runs::row_caught_up(context.checkpoint_locks(), runs_dir, task.run_id), "checkpoint mark not removed",
                   task.run_id);
    return infra::ok_status();
  }
  if (!waiting.recorded) {
    warn_if_failed(runs::write_checkpoint(context.checkpoint_locks(), runs_dir, before),
                   "checkpoint not put back after a refused completion", task.run_id);
  }
  warn_if_failed(runs::row_caught_up(context.checkpoint_locks(), runs_dir, task.run_id), "checkpoint mark not removed",
                 task.run_id);
  return run_not_found(task.run_id);
}

AppError folder_mismatch(const std::string& key) {
  return AppError::invalid_params("runs folder does not match delegated step: " + key);
}

// The runs folder a completion records into: the one given, which must be the one the task
// was registered with, else that one (none for a run without a runs folder).
Result<std::optional<fs::path>> completion_folder(const McpRuntimeState::Registered& registered,
                                                  const std::optional<fs::path>& given) {
  if (!given) return registered.runs_dir;
  if (!registered.runs_dir || comparable_folder(*given) != *registered.runs_dir) {
    return folder_mismatch(
        McpRuntimeState::task_key(registered.task.run_id, registered.task.step_index));
  }
  return std::optional<fs::path>(*given);
}

AppError task_not_found(std::string_view run_id, std::uint64_t step_index) {
  return AppError::invalid_params("mcp task not found: " +
                                  codec::quoted_value(McpRuntimeState::task_key(run_id, step_index)));
}

}  // namespace

Status check_step_awaits_executor(const AppContext& context,
                                  const McpRuntimeState::Registered& registered) {
  auto found = find_waiting(context, registered.task, registered.runs_dir, std::nullopt);
  if (!found.ok()) return std::move(found).error();
  return infra::ok_status();
}

std::vector<McpDelegatedTask> offered_tasks(const AppContext& context, const McpRuntimeState& table) {
  std::vector<McpDelegatedTask> offered;
  for (McpRuntimeState::Registered& registered : table.list_pending_registered()) {
    if (check_step_awaits_executor(context, registered).ok()) {
      offered.push_back(std::move(registered.task));
    }
  }
  return offered;
}

Result<std::optional<McpDelegatedTask>> offered_task(const AppContext& context,
                                                     const McpRuntimeState& table,
                                                     std::string_view run_id,
                                                     std::uint64_t step_index) {
  std::optional<McpRuntimeState::Registered> registered = table.get_registered(run_id, step_index);
  if (!registered) return std::optional<McpDelegatedTask>();
  CORVANE_RETURN_IF_ERROR(check_step_awaits_executor(context, *registered));
  return std::optional<McpDelegatedTask>(std::move(registered->task));
}

Result<McpDelegatedTask> claim_delegated_step(const AppContext& context, McpRuntimeState& table,
                                              std::string_view run_id, std::uint64_t step_index,
                                              std::string_view claimant) {
  CORVANE_ASSIGN_OR_RETURN(std::optional<McpDelegatedTask> offered,
                           offered_task(context, table, run_id, step_index));
  if (!offered) return task_not_found(run_id, step_index);
  return table.claim_task(run_id, step_index, claimant);
}

Result<StepCompleteResult> complete_delegated_step(const AppContext& context,
                                                   McpRuntimeState& table, std::string_view run_id,
                                                   std::uint64_t step_index,
                                                   std::string_view output,
                                                   const std::optional<fs::path>& runs_dir,
                                                   const std::optional<std::string>& error) {
  std::optional<McpRuntimeState::Registered> registered = table.get_registered(run_id, step_index);
  if (!registered) return task_not_found(run_id, step_index);
  CORVANE_ASSIGN_OR_RETURN(std::optional<fs::path> folder, completion_folder(*registered, runs_dir));
  // The run's lock orders this against the run's executions and its deletion, here and in
  // other processes on the runs folder: a step is not completed from outside while its run
  // executes (its own tool call may be answering it), and nothing is recorded into a run that
  // is being deleted.
  auto hold = context.live_runs().hold(std::string(run_id), folder);
  if (!hold.ok()) return executing(McpRuntimeState::task_key(run_id, step_index));
  const runs::LiveRun held = std::move(*hold);
  CORVANE_ASSIGN_OR_RETURN(McpRuntimeState::Taken taken, table.take_task(run_id, step_index));
  const TaskStatus status = error ? TaskStatus::Failed : TaskStatus::Completed;
  const std::string now = codec::now_rfc3339();
  const runs::WorkflowStepRun step = step_record(taken.task, output, error, now);
  // Checked before anything is written: a refused completion changes no file and no row.
  Status recorded = [&]() -> Status {
    // Registered anew with another folder since it was looked up.
    if (taken.runs_dir != registered->runs_dir) {
      return folder_mismatch(McpRuntimeState::task_key(run_id, step_index));
    }
    CORVANE_ASSIGN_OR_RETURN(Waiting waiting,
                             find_waiting(context, taken.task, folder, error.has_value()));
    if (!folder) return infra::ok_status();
    return record_step(context, taken.task, *folder, std::move(waiting), step, output, now);
  }();
  if (!recorded.ok()) {
    table.release_task(run_id, step_index, taken.ticket);
    return std::move(recorded).error();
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

}  // namespace feature::workflow::delegation

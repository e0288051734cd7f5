#include "feature/workflow/executor/end_run.h"

#include <utility>

#include "feature/lessons/extract.h"
#include "feature/lessons/store.h"
#include "feature/llm/log_event.h"
#include "feature/workflow/best_effort.h"
#include "feature/workflow/executor/run_session.h"
#include "feature/workflow/progress/events.h"
#include "feature/workflow/runs/artifacts.h"
#include "feature/workflow/runs/run_store.h"
#include "infra/codec/time.h"
#include "infra/log.h"
#include "infra/stop_link.h"

namespace feature::workflow::executor {

namespace fs = std::filesystem;

namespace {

void log_run_complete(const fs::path& runs_dir, std::string_view run_id, RunStatus status) {
  runs::ActionFields fields;
  fields.status = std::string(status_name(status));
  warn_if_failed(runs::append_action_log(runs_dir, run_id, progress::ActionKind::RunComplete, std::move(fields)),
                 "action log entry not written", run_id);
}

// The fields of the run that its lesson is drawn from.
lessons::extract::FinishedRun lesson_source(const runs::WorkflowRun& run) {
  lessons::extract::FinishedRun finished;
  finished.completed = run.status == RunStatus::Completed;
  finished.workflow_id = run.workflow_id;
  finished.task_id = run.task_id;
  finished.step_outputs.reserve(run.steps.size());
  for (const runs::WorkflowStepRun& step : run.steps) {
    if (step.output) {
      finished.step_outputs.emplace_back(*step.output);
    } else {
      finished.step_outputs.emplace_back();
    }
  }
  if (!run.steps.empty()) finished.last_agent_id = run.steps.back().agent_id;
  return finished;
}

}  // namespace

infra::Status RunSession::fail(runs::WorkflowStepRun failed) {
  run_.steps.push_back(std::move(failed));
  run_.status = RunStatus::Failed;
  run_.updated_at = infra::codec::now_rfc3339();
  const runs::WorkflowStepRun& step = run_.steps.back();
  if (const runs::CheckpointLock guard = write_guard(); const auto& dir = runs_dir()) {
    const fs::path& folder = *dir;
    if (step.output) {
      std::optional<std::string_view> tool_id;
      if (step.tool_id) tool_id = *step.tool_id;
      warn_if_failed(runs::write_step_output(folder, run_.id, step_index_, step.node_id, runs::step_kind(step),
                                       tool_id, *step.output),
                     "step output not written", run_.id);
    }
    runs::ActionFields fields;
    fields.step_index = step_index_;
    fields.node_id = step.node_id;
    fields.kind = runs::step_kind(step);
    fields.name = step.agent_name ? step.agent_name : step.tool_name;
    fields.detail = step.error;
    fields.status = std::string(status_name(StepStatus::Failed));
    warn_if_failed(runs::append_action_log(folder, run_.id, progress::Stage::StepFailed, std::move(fields)),
                   "action log entry not written", run_.id);
    warn_if_failed(runs::write_manifest(folder, run_, definition().name, std::nullopt),
                   "run manifest not written", run_.id);
    log_run_complete(folder, run_.id, RunStatus::Failed);
  }
  CheckpointExtras extras;
  extras.loop_remaining = loop_remaining_;
  extras.resume_at = runs::ResumePoint{step.node_id, step_index_};
  CORVANE_RETURN_IF_ERROR(save(run_, step_index_, previous_output_, std::move(extras)));
  return progress::emit_done(closing_stream(), run_.id, RunEnd::Failed, run_.steps.back().error);
}

infra::Status RunSession::complete() {
  run_.status = RunStatus::Completed;
  run_.updated_at = infra::codec::now_rfc3339();
  // The output the run went on with after its last step: the host's edit at that step's
  // approval, when it made one, else the step's own, which is then read from the step and its
  // copy let go, so that a long last output is not held once more while the run is stored.
  std::string_view last_output;
  bool let_go = false;
  if (!run_.steps.empty()) {
    const std::optional<std::string>& own = run_.steps.back().output;
    let_go = own && *own == previous_output_;
    if (let_go) std::string().swap(previous_output_);
    last_output = let_go ? std::string_view(*own) : std::string_view(previous_output_);
  }
  {
    // The row first: a completed row is final, and a crash before the folder's records are
    // done leaves them to the next start (reconcile.h). Under the run's write lock, which the
    // lesson below is not: a delete meanwhile is answered at once.
    const runs::CheckpointLock guard = write_guard();
    if (!deleted()) {
      if (infra::Status stored = store_run(run_); !stored.ok()) {
        if (let_go) previous_output_ = std::string(last_output);  // the session is as it was
        return stored;
      }
    }
    if (const auto& dir = runs_dir()) {
      const fs::path& folder = *dir;
      std::optional<std::string> final_path = runs::pptx_final_output(last_output);
      if (!final_path && !last_output.empty()) {
        auto written = runs::write_final_output(folder, run_.id, last_output);
        warn_if_failed(written, "final output not written", run_.id);
        if (written.ok()) final_path = std::move(*written);
      }
      warn_if_failed(runs::write_manifest(folder, run_, definition().name, final_path),
                     "run manifest not written", run_.id);
      log_run_complete(folder, run_.id, RunStatus::Completed);
      warn_if_failed(runs::delete_checkpoint(app().checkpoint_locks(), folder, run_.id), "checkpoint not deleted",
                     run_.id);
    }
  }
  // The lesson is the completed run's own work: neither the host leaving nor a cancel ends it,
  // only the model requests' own time-outs.
  auto lesson = lessons::extract::extract_lesson_from_run(lesson_source(run_), ctx().endpoints,
                                                         infra::never_stops());
  if (lesson.ok()) {
    if (*lesson) {
      warn_if_failed(lessons::upsert_agent_lesson(app().database(), **lesson), "lesson not stored",
                     run_.id);
    }
  } else {
    infra::log::warn("no lesson drawn from the run",
                     {{"runId", run_.id}, {"error", lesson.error().display()}});
  }
  CORVANE_RETURN_IF_ERROR(llm::emit_log(closing_stream(), "Workflow completed"));
  return progress::emit_done(closing_stream(), run_.id, RunEnd::Completed, std::nullopt);
}

}  // namespace feature::workflow::executor

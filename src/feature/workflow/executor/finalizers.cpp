/*
 * Closes a run by writing its terminal status into the caller's WorkflowRun, persisting it and
 * then emitting the done event. The failure path appends the failed step, records it in the run
 * folder and saves a checkpoint that points back at that step. The completion path stores the run
 * first, then writes the folder records and drops the checkpoint, and finally tries to draw a
 * lesson. Folder writes discard their results, while a failed store or event send is returned to
 * the caller.
 */
#include "feature/workflow/executor/finalizers.h"

#include <utility>

#include "feature/lessons/extract.h"
#include "feature/lessons/store.h"
#include "feature/llm/log_event.h"
#include "feature/workflow/artifacts.h"
#include "feature/workflow/events.h"
#include "feature/workflow/run_store.h"
#include "infra/codec/time.h"
#include "infra/log.h"

namespace feature::workflow::executor::finalizers {

namespace fs = std::filesystem;

namespace {

std::string step_kind(const WorkflowStepRun& step) { return step.tool_id ? "tool" : "agent"; }

void log_run_complete(const fs::path& runs_dir, std::string_view run_id, std::string status) {
  ActionFields fields;
  fields.status = std::move(status);
  (void)append_action_log(runs_dir, run_id, "run_complete", std::move(fields));
}

}  // namespace

// Takes the failed step by value and appends it to the run before anything is written, so the
// manifest and the saved progress include it.
infra::Status finalize_failed_run(const ExecutionContext& ctx, WorkflowRun& run,
                                  WorkflowStepRun failed, const std::vector<std::string>& order,
                                  std::uint64_t step_index, std::string_view previous_output,
                                  std::string_view run_id, std::string_view workflow_name,
                                  const infra::CallContext& tx,
                                  std::optional<std::uint32_t> loop_remaining) {
  run.steps.push_back(failed);
  run.status = "failed";
  run.updated_at = infra::codec::now_rfc3339();
  // Refers into run.steps, so a later push_back in this function could reallocate the vector and
  // leave it dangling.
  const WorkflowStepRun& step = run.steps.back();
  if (ctx.runs_dir) {
    const fs::path& runs_dir = *ctx.runs_dir;
    // A step can fail after producing output; that partial output is kept in the run folder.
    if (step.output) {
      std::optional<std::string_view> tool_id;
      if (step.tool_id) tool_id = *step.tool_id;
      (void)write_step_output(runs_dir, run_id, step_index, step.node_id, step_kind(step), tool_id,
                              *step.output);
    }
    ActionFields fields;
    fields.step_index = step_index;
    fields.node_id = step.node_id;
    fields.kind = step_kind(step);
    // Both names are optional, so the entry goes without a name when neither is set.
    fields.name = step.agent_name ? step.agent_name : step.tool_name;
    fields.detail = step.error;
    fields.status = "failed";
    (void)append_action_log(runs_dir, run_id, "step_failed", std::move(fields));
    (void)write_manifest(runs_dir, run, workflow_name, std::nullopt);
    log_run_complete(runs_dir, run_id, "failed");
  }
  CheckpointExtras extras;
  extras.loop_remaining = loop_remaining;
  // Pairs the node with the same step index that is saved as the next step. A failure at index 2
  // stores 2 and 2, which resume_skip_count reads as "not done yet", so the failed node runs
  // again.
  extras.resume_at = ResumePoint{step.node_id, step_index};
  // An error here returns before the done event is sent.
  CORVANE_RETURN_IF_ERROR(save_progress(ctx.app, ctx.runs_dir, run, order, step_index,
                                        previous_output, std::move(extras)));
  return emit_done(tx, std::string(run_id), "failed", run.steps.back().error);
}

std::optional<std::string> pptx_final_output(std::string_view last_output) {
  std::optional<std::string_view> artifact = extract_artifact_path(last_output);
  if (!artifact) return std::nullopt;
  static constexpr std::string_view kSuffix = ".pptx";
  // The length test must come first, because the subtraction is unsigned and would wrap for a
  // short path. "deck.pptx" has 9 characters, so the tail from index 4 is compared and matches;
  // "a.md" has 4 and stops here.
  if (artifact->size() < kSuffix.size() ||
      artifact->substr(artifact->size() - kSuffix.size()) != kSuffix) {
    return std::nullopt;
  }
  return std::string(*artifact);
}

infra::Status finalize_completed_run(const feature::AppContext& app,
                                     const std::optional<fs::path>& runs_dir, WorkflowRun& run,
                                     std::string_view run_id, std::string_view workflow_name,
                                     const infra::CallContext& tx,
                                     const llm::OllamaEndpoints& endpoints) {
  run.status = "completed";
  run.updated_at = infra::codec::now_rfc3339();
  if (!app.runs) return infra::AppError::storage("storage is not available");
  // Comes before the folder work so that a failed store leaves the checkpoint in place.
  CORVANE_RETURN_IF_ERROR(app.runs->upsert_run(run));
  if (runs_dir) {
    std::string last_output;
    if (!run.steps.empty() && run.steps.back().output) last_output = *run.steps.back().output;
    std::optional<std::string> final_path = pptx_final_output(last_output);
    // Text output is written out when no presentation was named. If that write fails, final_path
    // stays empty and the manifest is written without one.
    if (!final_path && !last_output.empty()) {
      if (auto written = write_final_output(*runs_dir, run_id, last_output); written.ok()) {
        final_path = std::move(*written);
      }
    }
    (void)write_manifest(*runs_dir, run, workflow_name, final_path);
    log_run_complete(*runs_dir, run_id, "completed");
    (void)delete_checkpoint(*runs_dir, run_id);
  }
  // Three outcomes: an error is logged, an empty result means there is nothing to store, and a
  // lesson is upserted. None of them changes the status returned for the run.
  if (auto lesson = lessons::extract::extract_lesson_from_run(run, endpoints); lesson.ok()) {
    if (*lesson) {
      if (auto stored = lessons::upsert_agent_lesson(*app.database, **lesson); !stored.ok()) {
        infra::log::warn("lesson not stored", {{"runId", std::string(run_id)},
                                               {"error", stored.error().display()}});
      }
    }
  } else {
    infra::log::warn("no lesson drawn from the run",
                     {{"runId", std::string(run_id)}, {"error", lesson.error().display()}});
  }
  CORVANE_RETURN_IF_ERROR(llm::emit_log(tx, "Workflow completed"));
  return emit_done(tx, std::string(run_id), "completed", std::nullopt);
}

}  // namespace feature::workflow::executor::finalizers

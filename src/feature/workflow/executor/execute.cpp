#include "feature/workflow/executor/execute.h"

#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "feature/llm/ollama_catalog.h"
#include "feature/workflow/artifacts.h"
#include "feature/workflow/events.h"
#include "feature/workflow/executor/finalizers.h"
#include "feature/workflow/executor/helpers.h"
#include "feature/workflow/executor/init.h"
#include "feature/workflow/executor/run_loop.h"
#include "feature/workflow/graph/validate.h"
#include "feature/workflow/run_store.h"
#include "feature/workflow/store.h"
#include "infra/codec/time.h"
#include "infra/log.h"
#include "infra/stream/channel.h"
#include "infra/stream/ndjson.h"

namespace feature::workflow::executor {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> as_path(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return fs::path(*text);
}

// Everything after the run state exists; an error here may leave the run stored "running".
infra::Status run_from_state(const feature::AppContext& app, const WorkflowStreamRequest& request,
                             const WorkflowDefinition& definition,
                             const std::vector<std::string>& order, const ExecutionContext& ctx,
                             init::RunState& state, const infra::CallContext& tx,
                             const llm::OllamaEndpoints& endpoints) {
  const std::optional<fs::path>& runs_dir = ctx.runs_dir;
  if (request.approval_decision && *request.approval_decision == "reject") {
    state.run.status = "failed";
    state.run.updated_at = infra::codec::now_rfc3339();
    CORVANE_RETURN_IF_ERROR(save_progress(app, runs_dir, state.run, order, state.step_index,
                                          state.previous_output, CheckpointExtras{}));
    return emit_done(tx, state.run_id, "failed", std::string("Rejected by user"));
  }
  StageEvent start;
  start.stage = "run_start";
  start.run_id = state.run_id;
  start.workflow_id = definition.id;
  CORVANE_RETURN_IF_ERROR(emit_stage(tx, std::move(start)));
  const std::uint64_t skip =
      request.resume_run_id
          ? helpers::resume_skip_count(definition, order, state.step_index, state.resume_at)
          : state.skip_count;
  RunLoopInput input{
      .ctx = ctx,
      .definition = definition,
      .order = order,
      .run_id = state.run_id,
      .run = state.run,
      .previous_output = std::move(state.previous_output),
      .step_index = state.step_index,
      .loop_remaining = state.resume.loop_remaining,
      .resume = state.resume,
      .skip_count = skip,
      .tx = tx,
      .runs_dir = runs_dir,
  };
  CORVANE_ASSIGN_OR_RETURN(bool completed, run_loop::run_execution_loop(std::move(input)));
  if (!completed) return infra::ok_status();
  return finalizers::finalize_completed_run(app, runs_dir, state.run, state.run_id,
                                            definition.name, tx, endpoints);
}

}  // namespace

infra::Status stream_workflow_execute(const feature::AppContext& app, const CommandRunner& commands,
                                      WorkflowStreamRequest request, const infra::CallContext& tx,
                                      const llm::OllamaEndpoints& endpoints) {
  app.workflow_cancel->clear_cancel();
  const infra::WorkflowCancelFlag::Watch cancel = app.workflow_cancel->watch();
  std::optional<fs::path> runs_dir = as_path(request.runs_dir);
  const WorkflowStoreParams folders{as_path(request.workspace_root), as_path(request.workflows_dir),
                                    as_path(request.bundled_workflows_dir)};
  CORVANE_ASSIGN_OR_RETURN(std::optional<WorkflowDefinition> found,
                           get_workflow(request.workflow_id, folders));
  if (!found) {
    return infra::AppError::invalid_params("workflow not found: " + request.workflow_id);
  }
  const WorkflowDefinition definition = std::move(*found);
  CORVANE_RETURN_IF_ERROR(graph::validate_workflow_graph(definition));
  CORVANE_ASSIGN_OR_RETURN(const std::vector<std::string> order,
                           graph::linear_execution_order(definition));
  CORVANE_ASSIGN_OR_RETURN(llm::OllamaCatalog catalog, llm::fetch_ollama_catalog(endpoints));
  ExecutionContext ctx = build_execution_context(app, runs_dir, request, std::move(catalog));
  ctx.cancel = cancel;
  ctx.endpoints = endpoints;
  ctx.commands = &commands;
  CORVANE_ASSIGN_OR_RETURN(init::RunState state,
                           init::init_run_state(request, runs_dir, app.runs.get()));
  if (!request.resume_run_id && runs_dir) {
    (void)ensure_run_dir(*runs_dir, state.run_id, definition.id, definition.name);
  }
  infra::Status result =
      run_from_state(app, request, definition, order, ctx, state, tx, endpoints);
  if (!result.ok()) settle_interrupted_run(app, runs_dir, state.run_id, result.error());
  return result;
}

std::string final_error_line(const infra::AppError& error) {
  nlohmann::json line = {{"done", true}, {"error", error.display()}, {"status", "failed"}};
  return infra::stream::ndjson_line(line);
}

void settle_interrupted_run(const feature::AppContext& app, const std::optional<fs::path>& runs_dir,
                            const std::string& run_id, const infra::AppError& error) {
  const bool host_left = error.kind() == infra::ErrorKind::Internal &&
                         error.message() == infra::stream::kChannelClosed;
  const std::string status = host_left ? "paused" : "failed";
  if (runs_dir) {
    auto loaded = load_checkpoint(*runs_dir, run_id);
    if (!loaded.ok()) {
      infra::log::warn("interrupted run: checkpoint unreadable",
                       {{"runId", run_id}, {"error", loaded.error().display()}});
    } else if (*loaded && (*loaded)->run_id == run_id && (*loaded)->status == "running") {
      WorkflowCheckpoint checkpoint = std::move(**loaded);
      checkpoint.status = status;
      checkpoint.updated_at = infra::codec::now_rfc3339();
      if (auto written = write_checkpoint(*runs_dir, checkpoint); !written.ok()) {
        infra::log::warn("interrupted run: checkpoint not rewritten",
                         {{"runId", run_id}, {"error", written.error().display()}});
      }
    }
  }
  if (!app.runs) return;
  auto stored = app.runs->get_run(run_id);
  if (!stored.ok()) {
    infra::log::warn("interrupted run: stored run unreadable",
                     {{"runId", run_id}, {"error", stored.error().display()}});
    return;
  }
  if (!*stored || (*stored)->status != "running") return;
  WorkflowRun run = std::move(**stored);
  run.status = status;
  run.updated_at = infra::codec::now_rfc3339();
  if (auto saved = app.runs->upsert_run(run); !saved.ok()) {
    infra::log::warn("interrupted run: stored run not rewritten",
                     {{"runId", run_id}, {"error", saved.error().display()}});
  }
}

}  // namespace feature::workflow::executor

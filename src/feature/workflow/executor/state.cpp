/*
 * Turns a workflow request into what a run executes with, and a run's state into what is stored of
 * it. The record maps the request's JSON keys to its fields, and the context builder then sorts
 * those fields into the groups of folders and tool paths the execution context holds. On the
 * saving side, a checkpoint is assembled from the run, its order and the optional extras, written
 * to the runs folder when there is one, and followed by the run's row. The functions share no
 * mutable state; each works from its arguments alone.
 */
#include "feature/workflow/executor/state.h"

#include <utility>

#include "feature/workflow/run_store.h"
#include "infra/codec/time.h"

namespace feature::workflow::executor {

namespace codec = infra::codec;
namespace fs = std::filesystem;

const codec::Record<WorkflowStreamRequest>& WorkflowStreamRequest::record() {
  using R = WorkflowStreamRequest;
  // Built on the first call and kept for the life of the process, so the returned reference stays
  // valid. The quoted keys are the request's outside format: renaming one changes what callers
  // must send, while renaming a member does not. Only workflowId and initialInput are required.
  static const codec::Record<R> r{
      "WorkflowStreamRequest",
      {
          codec::required("workflowId", &R::workflow_id),
          codec::required("initialInput", &R::initial_input),
          codec::optional("taskId", &R::task_id),
          codec::optional("resumeRunId", &R::resume_run_id),
          codec::optional("approvalDecision", &R::approval_decision),
          codec::optional("editedOutput", &R::edited_output),
          codec::optional("editedMcpArguments", &R::edited_mcp_arguments),
          codec::optional("workspaceRoot", &R::workspace_root),
          codec::optional("agentsDir", &R::agents_dir),
          codec::optional("workflowsDir", &R::workflows_dir),
          codec::optional("bundledAgentsDir", &R::bundled_agents_dir),
          codec::optional("bundledWorkflowsDir", &R::bundled_workflows_dir),
          codec::optional("workspaceSkillsDir", &R::workspace_skills_dir),
          codec::optional("bundledSkillsDir", &R::bundled_skills_dir),
          codec::optional("bundledPluginsDir", &R::bundled_plugins_dir),
          codec::optional("toolsDir", &R::tools_dir),
          codec::optional("bundledToolsDir", &R::bundled_tools_dir),
          codec::optional("converterPath", &R::converter_path),
          codec::optional("transcriberPath", &R::transcriber_path),
          codec::optional("rendererPath", &R::renderer_path),
          codec::optional("runsDir", &R::runs_dir),
          codec::optional("dataRoot", &R::data_root),
          codec::optional("apiTargetsDir", &R::api_targets_dir),
          codec::optional("bundledApiTargetsDir", &R::bundled_api_targets_dir),
      },
      codec::Positional::lenient};
  return r;
}

namespace {

// Absent stays absent, but an empty string becomes a present, empty path; the two are not merged
// here.
std::optional<fs::path> as_path(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return fs::path(*text);
}

}  // namespace

// The braces fill the result by position: workspace root, the tools folder, then the bundled one.
// Swapping two would still compile, since all three have the same type.
tools::ToolStoreParams tool_store_params(const WorkflowStreamRequest& request) {
  return {as_path(request.workspace_root), as_path(request.tools_dir),
          as_path(request.bundled_tools_dir)};
}

// The runs folder comes from the `runs_dir` argument; the request's own runs_dir is not read here,
// so the caller settles which folder applies. The catalog and the folder are taken by value and
// moved into the context.
ExecutionContext build_execution_context(const feature::AppContext& app,
                                         std::optional<fs::path> runs_dir,
                                         const WorkflowStreamRequest& request,
                                         llm::OllamaCatalog catalog) {
  // Designated initializers must keep the order in which ExecutionContext declares its members.
  // The skill folders go in as the request's optional strings, while the agent, tool and API
  // target folders are converted to paths first.
  return ExecutionContext{
      .catalog = std::move(catalog),
      .skills = {request.workspace_root, request.workspace_skills_dir, request.bundled_skills_dir,
                 request.bundled_plugins_dir},
      .app = app,
      .runs_dir = std::move(runs_dir),
      .workspace_root = request.workspace_root,
      .agent_dirs = {as_path(request.workspace_root), as_path(request.agents_dir),
                     as_path(request.bundled_agents_dir)},
      .tool_dirs = tool_store_params(request),
      .converter_path = request.converter_path,
      .transcriber_path = request.transcriber_path,
      .renderer_path = request.renderer_path,
      .data_root = request.data_root,
      .api_target_dirs = {as_path(request.workspace_root), as_path(request.api_targets_dir),
                          as_path(request.bundled_api_targets_dir)},
  };
}

// The status is taken from `run` as given, so a caller that wants another status stored passes a
// run that already carries it.
WorkflowCheckpoint build_checkpoint(const WorkflowRun& run, const std::vector<std::string>& order,
                                    std::uint64_t next_step_index, std::string_view previous_output,
                                    CheckpointExtras extras) {
  WorkflowCheckpoint checkpoint;
  checkpoint.run_id = run.id;
  checkpoint.workflow_id = run.workflow_id;
  checkpoint.next_step_index = next_step_index;
  // A pending node wins over the last completed one. With steps ending at node "b" and "c"
  // pending, the active node is "c"; with nothing pending it is "b"; with neither, the field keeps
  // its default. The id is copied here because it is moved into pending_node_id further down, so
  // this must stay ahead of that move.
  if (extras.pending_node_id) {
    checkpoint.active_node_id = extras.pending_node_id;
  } else if (!run.steps.empty()) {
    checkpoint.active_node_id = run.steps.back().node_id;
  }
  checkpoint.initial_input = run.initial_input;
  checkpoint.previous_output = std::string(previous_output);
  checkpoint.completed_steps = run.steps;
  checkpoint.execution_order = order;
  checkpoint.status = run.status;
  // The time of building the checkpoint, not a time read from the run.
  checkpoint.updated_at = codec::now_rfc3339();
  checkpoint.approval_phase = std::move(extras.approval_phase);
  checkpoint.pending_node_id = std::move(extras.pending_node_id);
  checkpoint.pending_mcp_call = std::move(extras.pending_mcp_call);
  checkpoint.loop_remaining = extras.loop_remaining;
  checkpoint.resume_at = std::move(extras.resume_at);
  return checkpoint;
}

infra::Status save_progress(const feature::AppContext& app, const std::optional<fs::path>& runs_dir,
                            const WorkflowRun& run, const std::vector<std::string>& order,
                            std::uint64_t next_step_index, std::string_view previous_output,
                            CheckpointExtras extras) {
  // The checkpoint goes first: if writing it fails, the error returns and the row is left
  // untouched. Without a runs folder only the row is stored.
  if (runs_dir) {
    const WorkflowCheckpoint checkpoint =
        build_checkpoint(run, order, next_step_index, previous_output, std::move(extras));
    CORVANE_RETURN_IF_ERROR(write_checkpoint(*runs_dir, checkpoint));
  }
  // Checked after the checkpoint is written, so without storage the call returns an error although
  // the checkpoint already stands on disk. The same holds when the upsert itself fails.
  if (!app.runs) return infra::AppError::storage("storage is not available");
  return app.runs->upsert_run(run);
}

}  // namespace feature::workflow::executor

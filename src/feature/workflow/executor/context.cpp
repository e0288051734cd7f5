/*
 * Gathers a request's folders and tool paths, the model catalog and the process's model endpoints
 * into the one context that a run's steps share. The context refers to app rather than copying it,
 * so app must outlive the run.
 */
#include "feature/workflow/executor/context.h"

#include <utility>

namespace feature::workflow::executor {

namespace fs = std::filesystem;

ExecutionContext build_execution_context(const feature::AppContext& app,
                                         std::optional<fs::path> runs_dir,
                                         const WorkflowStreamRequest& request,
                                         llm::OllamaCatalog catalog) {
  step::StepSettings settings{
      .catalog = std::move(catalog),
      .skills = {request.workspace_root, request.workspace_skills_dir, request.bundled_skills_dir,
                 request.bundled_plugins_dir},
      .workspace_root = request.workspace_root,
      .agent_dirs = request.agent_folders(),
      .tool_dirs = request.tool_folders(),
      .converter_path = request.converter_path,
      .transcriber_path = request.transcriber_path,
      .renderer_path = request.renderer_path,
      .data_root = request.data_root,
      .api_target_dirs = request.api_target_folders(),
      .endpoints = app.ollama(),
  };
  // The order follows the base and then the members as declared; commands is left null, and
  // stream_workflow_execute sets it before the session starts.
  return ExecutionContext{std::move(settings), app, std::move(runs_dir)};
}

}  // namespace feature::workflow::executor

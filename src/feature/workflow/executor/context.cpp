#include "feature/workflow/executor/context.h"

#include <utility>

#include "infra/codec/paths.h"

namespace feature::workflow::executor {

namespace fs = std::filesystem;

using infra::codec::decode_path;

tools::ToolStoreParams tool_store_params(const WorkflowStreamRequest& request) {
  return {decode_path(request.workspace_root), decode_path(request.tools_dir),
          decode_path(request.bundled_tools_dir)};
}

ExecutionContext build_execution_context(const feature::AppContext& app,
                                         std::optional<fs::path> runs_dir,
                                         const WorkflowStreamRequest& request,
                                         llm::OllamaCatalog catalog) {
  step::StepSettings settings{
      .catalog = std::move(catalog),
      .skills = {request.workspace_root, request.workspace_skills_dir, request.bundled_skills_dir,
                 request.bundled_plugins_dir},
      .workspace_root = request.workspace_root,
      .agent_dirs = {decode_path(request.workspace_root), decode_path(request.agents_dir),
                     decode_path(request.bundled_agents_dir)},
      .tool_dirs = tool_store_params(request),
      .converter_path = request.converter_path,
      .transcriber_path = request.transcriber_path,
      .renderer_path = request.renderer_path,
      .data_root = request.data_root,
      .api_target_dirs = {request.workspace_root, request.api_targets_dir,
                          request.bundled_api_targets_dir},
      .endpoints = app.ollama,
  };
  return ExecutionContext{std::move(settings), app, std::move(runs_dir)};
}

}  // namespace feature::workflow::executor

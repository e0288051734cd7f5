#pragma once
// ExecutionContext: what a run borrows from its request and the process for its whole length.

#include <filesystem>
#include <optional>
#include <string>

#include "feature/agent/store.h"
#include "feature/api_target/store.h"
#include "feature/app_context.h"
#include "feature/llm/endpoints.h"
#include "feature/llm/ollama_catalog.h"
#include "feature/skills/types.h"
#include "feature/tools/store.h"
#include "feature/workflow/command_runner.h"
#include "feature/workflow/executor/request.h"

namespace feature::workflow::executor {

// Built once per run from the request, after the model catalog was read; every step borrows it.
// Fields are the request's values unchanged: no trimming, checks or defaults.
struct ExecutionContext {
  llm::OllamaCatalog catalog;
  skills::SkillsListParams skills;
  const feature::AppContext& app;
  std::optional<std::filesystem::path> runs_dir;
  std::optional<std::string> workspace_root;
  agent::AgentStoreParams agent_dirs;
  tools::ToolStoreParams tool_dirs;
  std::optional<std::string> converter_path;
  std::optional<std::string> transcriber_path;
  std::optional<std::string> renderer_path;
  std::optional<std::string> data_root;
  api_target::ApiTargetStoreParams api_target_dirs;
  // Where the model calls of the run go: the process context's endpoints.
  llm::OllamaEndpoints endpoints;
  // How tool steps run the system's commands; null where no tool step may run.
  const CommandRunner* commands = nullptr;
};

// The workspace root, tools folder and shipped tools folder, each as an optional path.
tools::ToolStoreParams tool_store_params(const WorkflowStreamRequest& request);

ExecutionContext build_execution_context(const feature::AppContext& app,
                                         std::optional<std::filesystem::path> runs_dir,
                                         const WorkflowStreamRequest& request,
                                         llm::OllamaCatalog catalog);

}  // namespace feature::workflow::executor

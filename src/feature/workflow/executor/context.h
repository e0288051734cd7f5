#pragma once
// ExecutionContext: what a run borrows from its request and the process for its whole length.

#include <filesystem>
#include <optional>
#include <string>

#include "feature/app_context.h"
#include "feature/llm/ollama_catalog.h"
#include "feature/tools/store.h"
#include "feature/workflow/command_runner.h"
#include "feature/workflow/executor/request.h"
#include "feature/workflow/step/step_context.h"

namespace feature::workflow::executor {

// Built once per run from the request, after the model catalog was read; every step borrows
// its settings and, through the run session, the few services of `app` it uses. The settings
// are the request's values unchanged: no trimming, checks or defaults.
struct ExecutionContext : step::StepSettings {
  const feature::AppContext& app;
  std::optional<std::filesystem::path> runs_dir;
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

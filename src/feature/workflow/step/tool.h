#pragma once
// The tool step: one workflow node that runs one of the system's own commands in process,
// through the command runner, as /rpc would run it, so the command cannot tell it from a
// JSON-RPC call. The step reads the command's params record from the node's and the tool's
// templates, fills what only the server may set, takes the command's result record back
// (tool_commands.h), streams step_start and step_complete or step_failed, and mirrors each into
// the run's action log.

#include <array>
#include <string_view>

#include "feature/api_target/store.h"
#include "feature/catalog/request_folders.h"
#include "feature/workflow/definition/definition.h"
#include "feature/workflow/runs/run.h"
#include "feature/workflow/step/step_context.h"
#include "infra/result.h"

namespace feature::workflow::step::tool {

// Parameters that point a command at a program, an output path or a folder. Only the server
// sets them; the same names from a workflow file or a tool template are dropped, so a workflow
// cannot run another program or write elsewhere. "skillContext" is never set by the step.
inline constexpr std::array<std::string_view, 13> kServerInjectedParams = {
    "converterPath",
    "transcriberPath",
    catalog::kWorkspaceRootKey,
    api_target::ApiTargetFolderKeys::dir,
    api_target::ApiTargetFolderKeys::bundled_dir,
    "rendererPath",
    "pptxOutputPath",
    "pptxRelativePath",
    "skillContext",
    "bundledSkillsDir",
    "workspaceSkillsDir",
    "bundledPluginsDir",
    "skillsWorkspaceRoot"};

bool is_server_injected_param(std::string_view name);

// A "filePath" parameter is copied into the run's inputs/ except for the commands that read the
// file themselves at the given path.
bool should_copy_input_file(std::string_view command, std::string_view key);

// Runs the node's tool on the calling thread and waits for the command, with no time-out of its
// own (the commands apply theirs); a stop of the run or the host leaving ends the command (and
// its child) at once, and the step fails as cancelled. Before any event: InvalidParams for a
// node without toolId, a tool that is not found or names a command outside the tool command
// table, and the tool store's own error. After step_start every failure of the command or of
// its preparation is a step run with status "failed"; only a send that fails (the host has
// gone) is returned as an error. The session's stream carries only the step's events; the
// command gets a call of its own. The session must have a command runner.
infra::Result<runs::WorkflowStepRun> run_tool_step(StepContext& session, const definition::WorkflowNode& node);

}  // namespace feature::workflow::step::tool

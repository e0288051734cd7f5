/*
 * Maps the workflow request body to its struct and hands out the catalog folders in it. Four
 * constant tables tie the folder keys of a catalog to members of the request, and they serve two
 * uses: the folder methods build store parameters from them, and record() takes its folder fields
 * from them. A folder member is therefore named in one place for both reading and use.
 */
#include "feature/workflow/executor/request.h"

#include "feature/catalog/request_folders.h"
#include "infra/codec/record.h"

namespace feature::workflow::executor {

namespace codec = infra::codec;

namespace {

using R = WorkflowStreamRequest;
template <class Keys>
using Members = catalog::FolderMembers<Keys, R>;

// Each catalog's folders over the request's one workspace root.
constexpr Members<agent::AgentFolderKeys> kAgents{&R::workspace_root, &R::agents_dir,
                                                  &R::bundled_agents_dir};
// These tables name the same workspace_root member as kAgents, so record() takes the workspace
// root field from kAgents alone; adding it from another table would list the key twice.
constexpr Members<definition::WorkflowFolderKeys> kWorkflows{&R::workspace_root, &R::workflows_dir,
                                                 &R::bundled_workflows_dir};
constexpr Members<tools::ToolFolderKeys> kTools{&R::workspace_root, &R::tools_dir,
                                                &R::bundled_tools_dir};
constexpr Members<api_target::ApiTargetFolderKeys> kApiTargets{
    &R::workspace_root, &R::api_targets_dir, &R::bundled_api_targets_dir};

}  // namespace

agent::AgentStoreParams WorkflowStreamRequest::agent_folders() const {
  return kAgents.store_params(*this);
}

definition::WorkflowStoreParams WorkflowStreamRequest::workflow_folders() const {
  return kWorkflows.store_params(*this);
}

tools::ToolStoreParams WorkflowStreamRequest::tool_folders() const {
  return kTools.store_params(*this);
}

api_target::ApiTargetStoreInput WorkflowStreamRequest::api_target_folders() const {
  return {kApiTargets.texts(*this)};
}

// The record is a function-local static: it is built on the first call, safely across threads, and
// the reference stays good afterwards.
const codec::Record<WorkflowStreamRequest>& WorkflowStreamRequest::record() {
  // The order of the fields is part of the format, because a body may also be an array read by
  // position. A field put in the middle would shift the meaning of the values behind it, so a new
  // one goes at the end and is optional.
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
          kAgents.workspace_root_field(),
          kAgents.dir_field(),
          kWorkflows.dir_field(),
          kAgents.bundled_dir_field(),
          kWorkflows.bundled_dir_field(),
          codec::path_field(codec::optional("workspaceSkillsDir", &R::workspace_skills_dir)),
          codec::path_field(codec::optional("bundledSkillsDir", &R::bundled_skills_dir)),
          codec::path_field(codec::optional("bundledPluginsDir", &R::bundled_plugins_dir)),
          kTools.dir_field(),
          kTools.bundled_dir_field(),
          codec::path_field(codec::optional("converterPath", &R::converter_path)),
          codec::path_field(codec::optional("transcriberPath", &R::transcriber_path)),
          codec::path_field(codec::optional("rendererPath", &R::renderer_path)),
          codec::path_field(codec::optional("runsDir", &R::runs_dir)),
          codec::path_field(codec::optional("dataRoot", &R::data_root)),
          kApiTargets.dir_field(),
          kApiTargets.bundled_dir_field(),
      },
      codec::Positional::lenient};
  return r;
}

// An absent decision, or one in other case such as "Reject", gives false.
bool rejects(const WorkflowStreamRequest& request) {
  return request.approval_decision && *request.approval_decision == "reject";
}

}  // namespace feature::workflow::executor

#include "feature/workflow/executor/request.h"

#include "infra/codec/record.h"

namespace feature::workflow::executor {

namespace codec = infra::codec;

const codec::Record<WorkflowStreamRequest>& WorkflowStreamRequest::record() {
  using R = WorkflowStreamRequest;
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
          codec::path_field(codec::optional("workspaceRoot", &R::workspace_root)),
          codec::path_field(codec::optional("agentsDir", &R::agents_dir)),
          codec::path_field(codec::optional("workflowsDir", &R::workflows_dir)),
          codec::path_field(codec::optional("bundledAgentsDir", &R::bundled_agents_dir)),
          codec::path_field(codec::optional("bundledWorkflowsDir", &R::bundled_workflows_dir)),
          codec::path_field(codec::optional("workspaceSkillsDir", &R::workspace_skills_dir)),
          codec::path_field(codec::optional("bundledSkillsDir", &R::bundled_skills_dir)),
          codec::path_field(codec::optional("bundledPluginsDir", &R::bundled_plugins_dir)),
          codec::path_field(codec::optional("toolsDir", &R::tools_dir)),
          codec::path_field(codec::optional("bundledToolsDir", &R::bundled_tools_dir)),
          codec::path_field(codec::optional("converterPath", &R::converter_path)),
          codec::path_field(codec::optional("transcriberPath", &R::transcriber_path)),
          codec::path_field(codec::optional("rendererPath", &R::renderer_path)),
          codec::path_field(codec::optional("runsDir", &R::runs_dir)),
          codec::path_field(codec::optional("dataRoot", &R::data_root)),
          codec::path_field(codec::optional("apiTargetsDir", &R::api_targets_dir)),
          codec::path_field(codec::optional("bundledApiTargetsDir", &R::bundled_api_targets_dir)),
      },
      codec::Positional::lenient};
  return r;
}

bool rejects(const WorkflowStreamRequest& request) {
  return request.approval_decision && *request.approval_decision == "reject";
}

}  // namespace feature::workflow::executor

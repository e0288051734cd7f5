#pragma once
// The body of POST /stream/workflow/execute, as the workflow engine reads it.

#include <cstddef>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "feature/agent/store.h"
#include "feature/api_target/requests.h"
#include "feature/tools/store.h"
#include "feature/workflow/definition/store.h"
#include "infra/codec/record_fwd.h"

namespace feature::workflow::executor {

// Lines that may wait unread before the run waits at its next send.
inline constexpr std::size_t kWorkflowStreamCapacity = 64;

// Also read as an array of the values in this order, of which only the first two must be there.
// The folder keys of the agent, workflow, tool and API-target catalogs are those of their
// stores (feature/catalog/request_folders.h), over the one workspace root.
struct WorkflowStreamRequest {
  std::string workflow_id;
  std::string initial_input;
  std::optional<std::string> task_id;
  std::optional<std::string> resume_run_id;
  std::optional<std::string> approval_decision;
  std::optional<std::string> edited_output;
  // JSON null counts as absent.
  std::optional<nlohmann::json> edited_mcp_arguments;
  std::optional<std::string> workspace_root;
  std::optional<std::string> agents_dir;
  std::optional<std::string> workflows_dir;
  std::optional<std::string> bundled_agents_dir;
  std::optional<std::string> bundled_workflows_dir;
  std::optional<std::string> workspace_skills_dir;
  std::optional<std::string> bundled_skills_dir;
  std::optional<std::string> bundled_plugins_dir;
  std::optional<std::string> tools_dir;
  std::optional<std::string> bundled_tools_dir;
  std::optional<std::string> converter_path;
  std::optional<std::string> transcriber_path;
  std::optional<std::string> renderer_path;
  std::optional<std::string> runs_dir;
  std::optional<std::string> data_root;
  std::optional<std::string> api_targets_dir;
  std::optional<std::string> bundled_api_targets_dir;

  // Each catalog's folders as its store takes them: present texts become paths.
  agent::AgentStoreParams agent_folders() const;
  definition::WorkflowStoreParams workflow_folders() const;
  tools::ToolStoreParams tool_folders() const;
  // As texts: a probe step hands them to its command as the request gave them.
  api_target::ApiTargetStoreInput api_target_folders() const;

  static const infra::codec::Record<WorkflowStreamRequest>& record();
};

// approvalDecision "reject", exactly: the parked run is failed instead of resumed.
bool rejects(const WorkflowStreamRequest& request);

}  // namespace feature::workflow::executor

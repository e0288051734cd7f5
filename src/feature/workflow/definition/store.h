#pragma once
// The workflow store: workflow definitions as "<id>.workflow.yaml" files across the shipped,
// named and workspace folders. Every call reads the folders anew; nothing is cached or locked.
// Publishing checks the id only: the graph rules apply when a workflow runs.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "feature/workflow/definition/definition.h"
#include "infra/fs/place.h"
#include "infra/result.h"

namespace feature::workflow::definition {

namespace fs = std::filesystem;

// The folders of one request. A present empty path still counts.
struct WorkflowStoreParams {
  std::optional<fs::path> workspace_root;
  std::optional<fs::path> workflows_dir;          // used as passed, not joined to the workspace
  std::optional<fs::path> bundled_workflows_dir;  // what the extension ships
};

// The keys a request names those folders under (feature/catalog/request_folders.h).
struct WorkflowFolderKeys {
  static constexpr std::string_view dir = "workflowsDir";
  static constexpr std::string_view bundled_dir = "bundledWorkflowsDir";
  using Store = WorkflowStoreParams;
};

// Existing lookup folders, lowest priority first: shipped, named, <workspace>/.orvikflow/workflows.
std::vector<infra::fs::Place> resolve_dirs(const WorkflowStoreParams& params);

// Every .yaml/.yml file that reads as a workflow, keyed by its content's id (higher folders
// win), sorted by name. Never fails: broken files and folders are logged at WARN and left out.
std::vector<WorkflowSummary> list_workflows(const WorkflowStoreParams& params);

// "<id>.workflow.yaml" of the highest folder holding it; none when no folder does.
infra::Result<std::optional<WorkflowDefinition>> get_workflow(std::string_view id,
                                                              const WorkflowStoreParams& params);

// Writes the definition into the workflows folder (absolute, else under the workspace root),
// creating it; returns the definition as given.
infra::Result<WorkflowDefinition> publish_workflow(const WorkflowDefinition& workflow,
                                                   const fs::path& workspace_root,
                                                   const fs::path& workflows_dir);

// Removes "<id>.workflow.yaml" from that same folder only; false when it held none.
infra::Result<bool> delete_workflow(std::string_view id, const fs::path& workspace_root,
                                    const fs::path& workflows_dir);

fs::path workflow_file_path(const fs::path& folder, std::string_view id);

}  // namespace feature::workflow::definition

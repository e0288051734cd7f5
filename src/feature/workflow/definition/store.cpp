/*
 * Puts the workflow types on top of the generic catalog, which does the folder and file work. One
 * shared catalog object holds the settings, and the functions here hand it the caller's folders on
 * each call. Reads pass up to three folders, while publishing and deleting pass only a workspace
 * root and one workflows folder, so the shipped folder is no argument of a write.
 */
#include "feature/workflow/definition/store.h"

#include "feature/catalog/folders.h"
#include "infra/codec/record.h"

namespace feature::workflow::definition {
namespace {

// Built once, on first use; it holds how to recognise, decode, encode and summarise a workflow,
// and no folder of a request.
const catalog::Catalog<WorkflowDefinition, WorkflowSummary>& workflows() {
  static const catalog::Catalog<WorkflowDefinition, WorkflowSummary> catalog({
      .kind = {"workflows", "workflow", ".workflow.yaml"},
      .candidate = catalog::has_yaml_extension,
      .decode = infra::codec::decode_yaml<WorkflowDefinition>,
      .encode = infra::codec::encode_yaml<WorkflowDefinition>,
      .summarize =
          [](const WorkflowDefinition& w) {
            // Only the number of nodes goes into a list item: a workflow with three nodes gives 3,
            // whatever its edges.
            return WorkflowSummary{w.id, w.name, w.nodes.size()};
          },
  });
  return catalog;
}

// The order matters: workspace, named, shipped. The three values share one type, so a swap could
// go unnoticed by the compiler.
catalog::CatalogFolders folders(const WorkflowStoreParams& params) {
  return {params.workspace_root, params.workflows_dir, params.bundled_workflows_dir};
}

}  // namespace

std::vector<infra::fs::Place> resolve_dirs(const WorkflowStoreParams& params) {
  return workflows().dirs(folders(params));
}

std::vector<WorkflowSummary> list_workflows(const WorkflowStoreParams& params) {
  return workflows().list(folders(params));
}

// An empty optional means that no workflow was found, which is a success and not an error; callers
// must check both layers.
infra::Result<std::optional<WorkflowDefinition>> get_workflow(std::string_view id,
                                                              const WorkflowStoreParams& params) {
  return workflows().get(id, folders(params));
}

infra::Result<WorkflowDefinition> publish_workflow(const WorkflowDefinition& workflow,
                                                   const fs::path& workspace_root,
                                                   const fs::path& workflows_dir) {
  return workflows().publish(workflow, workspace_root, workflows_dir);
}

infra::Result<bool> delete_workflow(std::string_view id, const fs::path& workspace_root,
                                    const fs::path& workflows_dir) {
  return workflows().remove(id, workspace_root, workflows_dir);
}

fs::path workflow_file_path(const fs::path& folder, std::string_view id) {
  return workflows().file_path(folder, id);
}

}  // namespace feature::workflow::definition

/*
 * Readies a presentation command's params by editing the record in place: first the model routing,
 * then the folders, then the renderer and deck paths. Only the last step can fail, and by then the
 * record already carries the changes of the first two, which are not undone.
 */
#include "feature/workflow/step/tool_presentation.h"

#include <string>

#include "feature/llm/model_route.h"
#include "feature/workflow/runs/artifacts.h"
#include "feature/workflow/runs/run_folder.h"
#include "infra/codec/paths.h"
#include "infra/codec/unicode.h"

namespace feature::workflow::step::tool_presentation {

void route_model(std::optional<std::string>& model, content::LenientFlag& use_cloud,
                 const llm::OllamaCatalog& catalog) {
  if (!model || infra::codec::trim(*model).empty()) return;
  // The decision is taken on the name as the templates gave it, so it has to come before the name
  // is rewritten. On the cloud route the name goes on unchanged, blanks around it included, since
  // the trim above serves only the test.
  const bool routed = llm::resolve_use_cloud(*model, use_cloud.is_true(), catalog.server_running,
                                             catalog.cloud_models, catalog.local_models);
  if (!routed) model = llm::resolve_local_ollama_model(*model, catalog.cloud_models);
  use_cloud.value = routed;
}

infra::Status inject_presentation_artifact_paths(
    PresentationGenerateParams& params, const std::optional<std::string>& renderer_path,
    const std::optional<std::filesystem::path>& runs_dir, std::string_view run_id,
    std::uint64_t step_index, std::string_view node_id) {
  if (!renderer_path) return infra::AppError::invalid_params(std::string(kRendererMissing));
  params.renderer_path = *renderer_path;
  // A run without a runs folder is no error: the command then gets the renderer but no deck path
  // from here.
  if (!runs_dir) return infra::ok_status();

  // Built once and used for both fields, so the path to write and the path to report name the same
  // file. The step index and node id in the name keep the decks of different steps apart.
  const std::string relative = std::string(runs::kOutputsFolder) + "/" +
                               runs::step_output_file_name(step_index, StepKind::Tool, node_id, "pptx");
  // The deck goes into the sidecar's own run folder; the renderer is handed its path as text.
  params.pptx_output_path = infra::codec::path_text(runs::run_dir(*runs_dir, run_id) / relative);
  params.pptx_relative_path = relative;
  return infra::ok_status();
}

infra::Status prepare_presentation_command_params(
    PresentationGenerateParams& params, const llm::OllamaCatalog& catalog,
    const skills::SkillsListParams& folders, const std::optional<std::string>& workspace_root,
    const std::optional<std::string>& renderer_path,
    const std::optional<std::filesystem::path>& runs_dir, std::string_view run_id,
    std::uint64_t step_index, std::string_view node_id) {
  route_model(params.model, params.use_cloud, catalog);
  inject_skills_dirs(params, folders, workspace_root);
  return inject_presentation_artifact_paths(params, renderer_path, runs_dir, run_id, step_index,
                                            node_id);
}

}  // namespace feature::workflow::step::tool_presentation

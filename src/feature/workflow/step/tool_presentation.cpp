#include "feature/workflow/step/tool_presentation.h"

#include <string>

#include "feature/content/lenient.h"
#include "feature/llm/model_route.h"
#include "feature/workflow/artifacts.h"
#include "feature/workflow/run_folder.h"
#include "infra/codec/unicode.h"

namespace feature::workflow::step::tool_presentation {
namespace {

void set_if_filled(ParamObject& params, const char* key, const std::optional<std::string>& value) {
  if (content::is_filled(value)) params[key] = *value;
}

}  // namespace

void inject_presentation_skills_dirs(ParamObject& params, const skills::SkillsListParams& folders,
                                     const std::optional<std::string>& workspace_root) {
  set_if_filled(params, "skillsWorkspaceRoot", workspace_root);
  set_if_filled(params, "bundledSkillsDir", folders.bundled_skills_dir);
  set_if_filled(params, "workspaceSkillsDir", folders.workspace_skills_dir);
  set_if_filled(params, "bundledPluginsDir", folders.bundled_plugins_dir);
}

void inject_presentation_model_params(ParamObject& params, const llm::OllamaCatalog& catalog) {
  auto model_it = params.find("model");
  if (model_it == params.end() || !model_it->second.is_string()) return;
  const std::string model = model_it->second.get<std::string>();
  if (infra::codec::trim(model).empty()) return;

  // Only a text asks: the step fills parameters from templates, which are always texts.
  auto cloud_it = params.find("useCloud");
  const bool requested = cloud_it != params.end() && cloud_it->second.is_string() &&
                         content::flag_text_is_true(cloud_it->second.get_ref<const std::string&>());

  const bool use_cloud = llm::resolve_use_cloud(model, requested, catalog.server_running,
                                                catalog.cloud_models, catalog.local_models);
  params["model"] = use_cloud ? model : llm::resolve_local_ollama_model(model, catalog.cloud_models);
  params["useCloud"] = use_cloud;
}

infra::Status inject_presentation_artifact_paths(
    ParamObject& params, const std::optional<std::string>& renderer_path,
    const std::optional<std::filesystem::path>& runs_dir, std::string_view run_id,
    std::uint64_t step_index, std::string_view node_id) {
  if (!renderer_path) return infra::AppError::invalid_params(std::string(kRendererMissing));
  params["rendererPath"] = *renderer_path;
  if (!runs_dir) return infra::ok_status();

  const std::string relative = std::string(kOutputsFolder) + "/" +
                               step_output_file_name(step_index, StepKind::Tool, node_id, "pptx");
  const std::filesystem::path absolute = run_dir(*runs_dir, run_id) / relative;
  params["pptxOutputPath"] = infra::codec::from_utf8_lossy(absolute.native());
  params["pptxRelativePath"] = relative;
  return infra::ok_status();
}

infra::Status prepare_presentation_command_params(
    ParamObject& params, const llm::OllamaCatalog& catalog, const skills::SkillsListParams& folders,
    const std::optional<std::string>& workspace_root,
    const std::optional<std::string>& renderer_path,
    const std::optional<std::filesystem::path>& runs_dir, std::string_view run_id,
    std::uint64_t step_index, std::string_view node_id) {
  inject_presentation_model_params(params, catalog);
  inject_presentation_skills_dirs(params, folders, workspace_root);
  return inject_presentation_artifact_paths(params, renderer_path, runs_dir, run_id, step_index,
                                            node_id);
}

}  // namespace feature::workflow::step::tool_presentation

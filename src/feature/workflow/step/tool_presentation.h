#pragma once
// What a presentation tool step sets in the command's params before the call: the model
// routing from the run's catalog, the run's skill and plugin folders, the renderer and the deck
// paths inside the run folder. Each field set here replaces what the templates gave it. An
// infographic step takes the routing and the folders as well (tool_infographic.h).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "feature/content/lenient.h"
#include "feature/llm/ollama_catalog.h"
#include "feature/presentation/generate.h"
#include "feature/skills/types.h"
#include "infra/result.h"

namespace feature::workflow::step::tool_presentation {

using feature::presentation::PresentationGenerateParams;

inline constexpr std::string_view kRendererMissing =
    "Presentation renderer not configured. Install MarkItDown with python-pptx support.";

// With a model that is not blank: `model` becomes the name the routing sends and `use_cloud`
// the routing decision. A flag that is true asks for the cloud (the templates give a text,
// true when it equals "true" in any case); the routing may still refuse. Without a model
// nothing changes.
void route_model(std::optional<std::string>& model, content::LenientFlag& use_cloud,
                 const llm::OllamaCatalog& catalog);

// Only a folder given and not blank is set, as given (untrimmed).
inline void set_if_filled(std::optional<std::string>& field, const std::optional<std::string>& value) {
  if (content::is_filled(value)) field = *value;
}

// skillsWorkspaceRoot, bundledSkillsDir, workspaceSkillsDir, bundledPluginsDir of a content
// command's params (a presentation's or an infographic's), each only for a folder that is
// given and not blank.
template <class Params>
void inject_skills_dirs(Params& params, const skills::SkillsListParams& folders,
                        const std::optional<std::string>& workspace_root) {
  set_if_filled(params.skills_workspace_root, workspace_root);
  set_if_filled(params.bundled_skills_dir, folders.bundled_skills_dir);
  set_if_filled(params.workspace_skills_dir, folders.workspace_skills_dir);
  set_if_filled(params.bundled_plugins_dir, folders.bundled_plugins_dir);
}

// rendererPath, then, with a runs folder, pptxOutputPath (the run folder joined with the
// relative path) and pptxRelativePath ("outputs/step-NN-tool-{safe node id}.pptx"). Without a
// renderer: InvalidParams kRendererMissing and nothing set.
infra::Status inject_presentation_artifact_paths(
    PresentationGenerateParams& params, const std::optional<std::string>& renderer_path,
    const std::optional<std::filesystem::path>& runs_dir, std::string_view run_id,
    std::uint64_t step_index, std::string_view node_id);

// The model, then the folders, then the deck paths, whose error it returns.
infra::Status prepare_presentation_command_params(
    PresentationGenerateParams& params, const llm::OllamaCatalog& catalog,
    const skills::SkillsListParams& folders, const std::optional<std::string>& workspace_root,
    const std::optional<std::string>& renderer_path,
    const std::optional<std::filesystem::path>& runs_dir, std::string_view run_id,
    std::uint64_t step_index, std::string_view node_id);

}  // namespace feature::workflow::step::tool_presentation

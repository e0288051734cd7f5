#pragma once
// What a presentation tool step adds to the command's parameters before dispatch: the model
// routing from the run's catalog, the run's skill and plugin folders, the renderer and the deck
// paths inside the run folder. Each key set here replaces one already there.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "feature/llm/ollama_catalog.h"
#include "feature/skills/types.h"
#include "infra/result.h"

namespace feature::workflow::step::tool_presentation {

using ParamObject = nlohmann::json::object_t;

inline constexpr std::string_view kRendererMissing =
    "Presentation renderer not configured. Install MarkItDown with python-pptx support.";

// "skillsWorkspaceRoot", "bundledSkillsDir", "workspaceSkillsDir", "bundledPluginsDir", each
// only for a folder that is given and not blank (set as given, untrimmed).
void inject_presentation_skills_dirs(ParamObject& params, const skills::SkillsListParams& folders,
                                     const std::optional<std::string>& workspace_root);

// With a "model" string that is not blank: "model" becomes the name the routing sends and
// "useCloud" the routing decision as a JSON boolean. A "useCloud" string equal to "true" in
// any case asks for the cloud; the routing may still refuse. Without a model nothing changes.
void inject_presentation_model_params(ParamObject& params, const llm::OllamaCatalog& catalog);

// "rendererPath", then, with a runs folder, "pptxOutputPath" (the run folder joined with the
// relative path) and "pptxRelativePath" ("outputs/step-NN-tool-{safe node id}.pptx"). Without a
// renderer: InvalidParams kRendererMissing and nothing set.
infra::Status inject_presentation_artifact_paths(
    ParamObject& params, const std::optional<std::string>& renderer_path,
    const std::optional<std::filesystem::path>& runs_dir, std::string_view run_id,
    std::uint64_t step_index, std::string_view node_id);

// The model, then the folders, then the deck paths, whose error it returns.
infra::Status prepare_presentation_command_params(
    ParamObject& params, const llm::OllamaCatalog& catalog, const skills::SkillsListParams& folders,
    const std::optional<std::string>& workspace_root,
    const std::optional<std::string>& renderer_path,
    const std::optional<std::filesystem::path>& runs_dir, std::string_view run_id,
    std::uint64_t step_index, std::string_view node_id);

}  // namespace feature::workflow::step::tool_presentation

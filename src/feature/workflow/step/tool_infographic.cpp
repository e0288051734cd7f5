/*
 * Fills the fields an infographic command takes from the run, borrowing the presentation step's
 * helpers so that both steps follow one set of rules for models and folders.
 */
#include "feature/workflow/step/tool_infographic.h"

#include "feature/workflow/step/tool_presentation.h"

namespace feature::workflow::step::tool_infographic {

void prepare_infographic_command_params(infographic::InfographicNotebookLmParams& params,
                                        const llm::OllamaCatalog& catalog,
                                        const skills::SkillsListParams& folders,
                                        const std::optional<std::string>& workspace_root) {
  tool_presentation::route_model(params.model, params.use_cloud, catalog);
  // The helper is a template that needs only the four folder fields, so it takes this params type
  // too.
  tool_presentation::inject_skills_dirs(params, folders, workspace_root);
}

}  // namespace feature::workflow::step::tool_infographic

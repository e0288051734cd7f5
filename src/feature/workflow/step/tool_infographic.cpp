#include "feature/workflow/step/tool_infographic.h"

namespace feature::workflow::step::tool_infographic {

void prepare_infographic_command_params(tool_presentation::ParamObject& params,
                                        const llm::OllamaCatalog& catalog,
                                        const skills::SkillsListParams& folders,
                                        const std::optional<std::string>& workspace_root) {
  tool_presentation::inject_presentation_model_params(params, catalog);
  tool_presentation::inject_presentation_skills_dirs(params, folders, workspace_root);
}

}  // namespace feature::workflow::step::tool_infographic

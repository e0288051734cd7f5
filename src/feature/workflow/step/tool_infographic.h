#pragma once
// What an infographic tool step sets in the command's params: the model routing and the run's
// skill folders, as a presentation step gets them. Cannot fail.

#include <optional>
#include <string>

#include "feature/infographic/generate.h"
#include "feature/llm/ollama_catalog.h"
#include "feature/skills/types.h"

namespace feature::workflow::step::tool_infographic {

void prepare_infographic_command_params(infographic::InfographicNotebookLmParams& params,
                                        const llm::OllamaCatalog& catalog,
                                        const skills::SkillsListParams& folders,
                                        const std::optional<std::string>& workspace_root);

}  // namespace feature::workflow::step::tool_infographic

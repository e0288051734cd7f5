#pragma once
// The agent step's prompts until the full prompt builder is in the tree: the node's template
// (or the default one) filled with the run's texts, lessons and task document, and the agent's
// system prompt with its skills and the lessons. Project graphs and plugin skills are not read.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "feature/agent/definition.h"
#include "feature/skills/types.h"
#include "feature/workflow/definition.h"
#include "infra/context.h"
#include "infra/result.h"

namespace infra::storage {
class StorageProvider;
}

namespace feature::workflow::step::interim {

struct ResolvedPrompt {
  std::string user_prompt;
  std::string system_prompt;
};

infra::Result<ResolvedPrompt> build_agent_prompts(
    const WorkflowNode& node, const ::feature::agent::AgentDefinition& agent,
    const WorkflowDefinition& workflow, std::string_view initial_input,
    std::string_view previous_output, const std::optional<std::string>& task_id,
    infra::storage::StorageProvider& storage, const skills::SkillsListParams& skills,
    const infra::AppContext& app, const std::optional<std::string>& data_root,
    const std::optional<std::string>& workspace_root);

// {"agentName","model","nodeId","phase","resolvedPrompt","systemPromptPreview"}, compact.
std::string approval_preview_json(std::string_view phase, std::string_view node_id,
                                  std::string_view agent_name, std::string_view model,
                                  const ResolvedPrompt& prompt);

struct MaskResult {
  std::string text;
  std::map<std::string, std::string> replacements;
};

// Hands the text on unchanged until identifier masking is in the tree.
infra::Result<MaskResult> mask_text(std::string_view text);

}  // namespace feature::workflow::step::interim

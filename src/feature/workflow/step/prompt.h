#pragma once
// The two prompts of an agent step, whether a model or an outside MCP tool answers it, and the
// preview shown when a run parks for approval before such a step. Writes nothing, keeps no
// state; the lookups block the calling (work) thread one after another.

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "feature/agent/definition.h"
#include "feature/llm/endpoints.h"
#include "feature/skills/types.h"
#include "feature/workflow/definition.h"
#include "infra/result.h"

namespace infra::storage::sqlite {
class Database;
}

namespace feature {
struct AppContext;
}

namespace feature::workflow::step::prompt {

struct ResolvedPrompt {
  std::string user_prompt;
  std::string system_prompt;
};

// The user template when the node has none (even an empty one counts as given).
inline constexpr std::string_view kDefaultTemplateEmptyPrev = "{{initialInput}}";
inline constexpr std::string_view kDefaultTemplateHasPrev =
    "Previous step output:\n{{previousOutput}}";

// User prompt: the node's template (else the default for an empty or non-empty previous
// output) filled with the initial input, previous output, lessons, task context, project graph
// context (looked up only when the template names it; the missing-graph message when blank) and
// the expected slide count. System prompt: the agent's, with its skills (own and its plugins')
// and the lessons. Lessons and task lookups never fail the call; an error of the plugin
// manifests or the skill context is returned. `endpoints` is where lessons are embedded;
// `cancel` ends the lessons' embedding request and a running graph query.
infra::Result<ResolvedPrompt> build_agent_prompts(
    const WorkflowNode& node, const feature::agent::AgentDefinition& agent,
    const WorkflowDefinition& workflow, std::string_view initial_input,
    std::string_view previous_output, const std::optional<std::string>& task_id,
    infra::storage::sqlite::Database& storage, const skills::SkillsListParams& skill_folders,
    const feature::AppContext& app, const std::optional<std::string>& data_root,
    const std::optional<std::string>& workspace_root,
    const llm::OllamaEndpoints& endpoints, std::stop_token cancel);

// The stored task document's content; empty for no or an empty id, no document or any storage
// error (storage is not asked without an id).
std::string resolve_task_context(infra::storage::sqlite::Database& storage,
                                 const std::optional<std::string>& task_id);

// Compact JSON, keys sorted: agentName, model, nodeId, phase, resolvedPrompt (whole user
// prompt), systemPromptPreview (system prompt cut to the trace limit). Cannot fail.
std::string approval_preview_json(std::string_view phase, std::string_view node_id,
                                  std::string_view agent_name, std::string_view model,
                                  const ResolvedPrompt& prompt);

}  // namespace feature::workflow::step::prompt

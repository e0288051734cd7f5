#pragma once
// The two prompts of an agent step, whether a model or an outside MCP tool answers it, and the
// preview shown when a run parks for approval before such a step. Writes nothing, keeps no
// state; the lookups block the calling (work) thread one after another.

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "feature/agent/definition.h"
#include "feature/workflow/definition/definition.h"
#include "infra/result.h"

namespace infra::storage::sqlite {
class Database;
}

namespace feature::workflow::step {
class StepContext;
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
// manifests or the skill context is returned. All but the node and its agent come from the
// run's session: its workflow, run (initial input, task), previous output and context (storage,
// skill folders, data and workspace roots, where lessons are embedded). `stop` ends the
// lessons' embedding request and a running graph query: a step passes the run's stop linked
// with the host's call.
infra::Result<ResolvedPrompt> build_agent_prompts(const StepContext& session,
                                                  const definition::WorkflowNode& node,
                                                  const feature::agent::AgentDefinition& agent,
                                                  std::stop_token stop);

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

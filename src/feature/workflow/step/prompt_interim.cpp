/*
 * Builds an agent step's user and system prompts from values passed in one by one, where the
 * session-based builder reads them from a step context, and renders the approval preview for them.
 * Lessons and the task document are optional and become empty text on failure; a skill context
 * error is returned to the caller.
 */
#include "feature/workflow/step/prompt_interim.h"

#include <nlohmann/json.hpp>

#include "feature/lessons/search.h"
#include "feature/llm/system_prompt.h"
#include "feature/skills/context.h"
#include "feature/workflow/graph/template.h"
#include "feature/workflow/trace.h"
#include "infra/storage/provider.h"

namespace feature::workflow::step::interim {

infra::Result<ResolvedPrompt> build_agent_prompts(
    const WorkflowNode& node, const ::feature::agent::AgentDefinition& agent,
    const WorkflowDefinition& workflow, std::string_view initial_input,
    std::string_view previous_output, const std::optional<std::string>& task_id,
    infra::storage::StorageProvider& storage, const skills::SkillsListParams& skills,
    const infra::AppContext&, const std::optional<std::string>&,
    const std::optional<std::string>&) {
  std::string template_text =
      node.data.user_prompt_template
          ? *node.data.user_prompt_template
          : (previous_output.empty() ? std::string("{{initialInput}}")
                                     : std::string("Previous step output:\n{{previousOutput}}"));
  std::optional<std::string_view> task;
  if (task_id) task = *task_id;
  std::string lessons;
  // At most three lessons are asked for, with the previous output as query. A failed search leaves
  // the string empty and the build goes on.
  if (auto found = lessons::search::find_lessons_for_prompt(storage, previous_output, agent.id,
                                                            task, 3);
      found.ok()) {
    lessons = std::move(*found);
  }
  std::string task_context;
  if (task_id && !task_id->empty()) {
    // The order of the tests matters: the result is looked into only once it is known to be ok,
    // and the document is read only once it is known to exist.
    if (auto document = storage.get_task_document(*task_id); document.ok() && *document) {
      task_context = (*document)->content;
    }
  }
  const std::string slides = graph::expected_slide_count_for_agent(workflow, node.id);
  // Values are matched by position, so their order must follow the fields of TemplateValues.
  graph::TemplateValues values{initial_input, previous_output, lessons, task_context, "", slides};
  ResolvedPrompt prompt;
  prompt.user_prompt = graph::interpolate_template(template_text, values);
  // Wrapped in an optional that is always set: an agent without skills passes an empty list, which
  // is distinct from passing no list.
  std::optional<std::vector<std::string>> ids = agent.skill_ids;
  CORVANE_ASSIGN_OR_RETURN(std::optional<std::string> skill_context,
                           skills::resolve_skill_context(ids, std::nullopt, skills));
  std::optional<std::string> lessons_part;
  if (!lessons.empty()) lessons_part = lessons;
  prompt.system_prompt =
      llm::build_system_prompt(agent.system_prompt, std::nullopt, skill_context, lessons_part);
  return prompt;
}

std::string approval_preview_json(std::string_view phase, std::string_view node_id,
                                  std::string_view agent_name, std::string_view model,
                                  const ResolvedPrompt& prompt) {
  nlohmann::json preview = {
      {"agentName", agent_name},
      {"model", model},
      {"nodeId", node_id},
      {"phase", phase},
      {"resolvedPrompt", prompt.user_prompt},
      {"systemPromptPreview", truncate_trace(prompt.system_prompt)},
  };
  // An indent of -1 gives compact JSON on one line, and false leaves non-ASCII characters
  // unescaped. The replace handler writes U+FFFD for invalid UTF-8, where the default handler
  // would throw. Keys come out sorted because nlohmann::json keeps its objects in a sorted map.
  return preview.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

infra::Result<MaskResult> mask_text(std::string_view text) {
  return MaskResult{std::string(text), {}};
}

}  // namespace feature::workflow::step::interim

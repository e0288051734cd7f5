/*
 * Gathers what an agent step needs to know and renders it into a user prompt and a system prompt.
 * The build picks a template, looks up lessons, the task document and, on demand, the project
 * graph, fills the template, and then resolves skills for the system prompt. Lessons feed both
 * prompts. Failed lesson and task lookups turn into empty text, while plugin and skill errors end
 * the build. The finished pair can also be rendered as the JSON preview for an approval.
 */
#include "feature/workflow/step/prompt.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "feature/knowledge/task_documents.h"
#include "feature/lessons/search.h"
#include "feature/llm/system_prompt.h"
#include "feature/project_graph/project_graph.h"
#include "feature/skills/context.h"
#include "feature/skills/plugin_discovery.h"
#include "feature/workflow/rules/template.h"
#include "feature/workflow/runs/trace.h"
#include "feature/workflow/step/step_context.h"
#include "infra/codec/paths.h"
#include "infra/codec/record.h"
#include "infra/codec/unicode.h"

namespace feature::workflow::step::prompt {

namespace {

// Upper limit handed to the lesson search for one prompt.
constexpr std::size_t kLessonCount = 3;

// What the host is shown of an agent step it is asked to approve; keys sorted.
struct ApprovalPreview {
  std::string agent_name;
  std::string model;
  std::string node_id;
  std::string phase;
  std::string resolved_prompt;
  std::string system_prompt_preview;

  static const infra::codec::Record<ApprovalPreview>& record() {
    using A = ApprovalPreview;
    namespace codec = infra::codec;
    static const codec::Record<A> r{"ApprovalPreview",
                                    {
                                        codec::required("agentName", &A::agent_name),
                                        codec::required("model", &A::model),
                                        codec::required("nodeId", &A::node_id),
                                        codec::required("phase", &A::phase),
                                        codec::required("resolvedPrompt", &A::resolved_prompt),
                                        codec::required("systemPromptPreview",
                                                        &A::system_prompt_preview),
                                    }};
    return r;
  }
};
// Searched for as exact text in the template: a spelling that differs, even by a space inside the
// braces, does not trigger the graph lookup.
constexpr std::string_view kGraphPlaceholder = "{{projectGraphContext}}";
constexpr std::string_view kUnknownProject = "unknown";

// Lessons are an extra, so an error or a cancelled search gives an empty string and the step goes
// on. The caller can't tell that from a search that found nothing.
std::string find_lessons(infra::storage::sqlite::Database& storage, std::string_view query,
                         std::string_view agent_id, const std::optional<std::string>& task_id,
                         const llm::OllamaEndpoints& endpoints, std::stop_token cancel) {
  std::optional<std::string_view> task;
  // The view points into task_id, which the caller keeps alive for the whole search.
  if (task_id) task = *task_id;
  auto lessons = lessons::search::find_lessons_for_prompt(
      storage, query, agent_id, task, kLessonCount, endpoints, std::move(cancel));
  return lessons.ok() ? std::move(lessons).value() : std::string();
}

// Resolves the project from the workspace root, then asks the session for its graph text. The
// result is meant to be non-blank: when the session has nothing to offer, a message naming the
// project takes its place.
std::string project_graph_context(const StepContext& session, std::stop_token cancel) {
  const std::optional<std::string> project =
      project_graph::resolve_project_name(infra::codec::decode_path(session.settings().workspace_root));
  std::string context = session.project_graph_context(project, std::move(cancel));
  // Trimming is only for the test: text of spaces and line breaks counts as missing, but real
  // context is returned with its own whitespace intact.
  if (!infra::codec::trim(context).empty()) return context;
  // Without a resolved project the message names "unknown".
  return project_graph::missing_graph_context_message(project ? *project
                                                              : std::string(kUnknownProject));
}

// The agent's own skill ids in order, then its plugins' composite ids not listed yet.
infra::Result<std::vector<std::string>> skill_ids_with_plugins(
    const feature::agent::AgentDefinition& agent, const skills::SkillsListParams& folders) {
  const skills::PluginRootList roots =
      skills::resolve_plugin_roots(folders.workspace_root, folders.bundled_plugins_dir);
  CORVANE_ASSIGN_OR_RETURN(skills::PluginManifestMap manifests,
                           skills::discover_plugin_manifests(roots));
  // The agent's own ids are taken as they stand, repeats included; only plugin ids are checked.
  std::vector<std::string> ids = agent.skill_ids;
  for (std::string& id : skills::expand_plugin_skill_ids(agent.plugin_ids, manifests)) {
    // The search covers ids added earlier in this loop too, so two plugins offering the same id
    // add it once. With own ids a, b and plugin ids b, c, c the result is a, b, c.
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(std::move(id));
  }
  return ids;
}

}  // namespace

infra::Result<ResolvedPrompt> build_agent_prompts(const StepContext& session,
                                                  const definition::WorkflowNode& node,
                                                  const feature::agent::AgentDefinition& agent,
                                                  std::stop_token stop) {
  const StepSettings& settings = session.settings();
  infra::storage::sqlite::Database& storage = session.database();
  const std::string_view previous_output = session.previous_output();
  const std::optional<std::string>& task_id = session.run().task_id;
  // This is a view into the node or into a constant, so no template text is copied, and the node
  // must outlive the build. With no template and a previous output of "draft", the user prompt
  // becomes "Previous step output:" and "draft" on the next line.
  const std::string_view template_text =
      node.data.user_prompt_template
          ? std::string_view(*node.data.user_prompt_template)
          : (previous_output.empty() ? kDefaultTemplateEmptyPrev : kDefaultTemplateHasPrev);

  // The previous output is the search query, so a first step searches with an empty one. The stop
  // token is copied here because the graph lookup below still needs it.
  const std::string lessons =
      find_lessons(storage, previous_output, agent.id, task_id, settings.endpoints, stop);
  const std::string task_context = resolve_task_context(storage, task_id);
  // Graph queries may take minutes: only a template that asks for the graph pays for them.
  const std::string graph_context =
      template_text.find(kGraphPlaceholder) != std::string_view::npos
          ? project_graph_context(session, std::move(stop))
          : std::string();
  const std::string slide_count =
      rules::expected_slide_count_for_agent(session.definition(), node.id);

  ResolvedPrompt prompt;
  // The values are positional. The last four are all strings, so swapping two of them would still
  // compile and put the wrong text into the prompt.
  prompt.user_prompt = rules::interpolate_template(
      template_text, {session.run().initial_input, previous_output, lessons, task_context,
                      graph_context, slide_count});

  // Skills are resolved after the user prompt is done; an error from here on discards it and
  // returns no partial result.
  CORVANE_ASSIGN_OR_RETURN(std::vector<std::string> ids, skill_ids_with_plugins(agent, settings.skills));
  CORVANE_ASSIGN_OR_RETURN(std::optional<std::string> skill_context,
                           skills::resolve_skill_context(ids, std::nullopt, settings.skills));
  std::optional<std::string> lessons_section;
  // Without lessons the section stays absent, so the system prompt builder is told there is none
  // and isn't given an empty one.
  if (!lessons.empty()) lessons_section = lessons;
  prompt.system_prompt =
      llm::build_system_prompt(agent.system_prompt, std::nullopt, skill_context, lessons_section);
  return prompt;
}

std::string resolve_task_context(infra::storage::sqlite::Database& storage,
                                 const std::optional<std::string>& task_id) {
  if (!task_id || task_id->empty()) return {};
  auto document = knowledge::get_task_document(storage, *task_id);
  // Two separate cases end here: the lookup failed, or it worked and found no document. The first
  // test must come first, since a failed result has no value to look into.
  if (!document.ok() || !document->has_value()) return {};
  // The document is a local copy, so its content can be moved out.
  return std::move(**document).content;
}

std::string approval_preview_json(std::string_view phase, std::string_view node_id,
                                  std::string_view agent_name, std::string_view model,
                                  const ResolvedPrompt& prompt) {
  // Keys sort; text that is not UTF-8 is written with U+FFFD, so a preview always renders.
  const ApprovalPreview preview{
      .agent_name = std::string(agent_name),
      .model = std::string(model),
      .node_id = std::string(node_id),
      .phase = std::string(phase),
      .resolved_prompt = prompt.user_prompt,
      .system_prompt_preview = runs::truncate_trace(prompt.system_prompt),
  };
  std::string text;
  infra::codec::append_sorted_json_text(text, preview);
  return text;
}

}  // namespace feature::workflow::step::prompt

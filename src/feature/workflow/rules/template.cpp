/*
 * Builds a step's text by running one replacement pass per placeholder over the same string, and
 * finds the slide count an agent step has to aim for in the tool node that follows it. The passes
 * run in a fixed order, so a value inserted early is itself searched by the later passes.
 * Placeholders that no pass names stay in the text as written.
 */
#include "feature/workflow/rules/template.h"

#include "feature/workflow/definition/tool_command_table.h"

namespace feature::workflow::rules {

void replace_placeholder(std::string& text, std::string_view placeholder, std::string_view value) {
  if (placeholder.empty()) return;
  // This view points into text, so text must stay untouched until out is complete; that is why the
  // result is built apart and moved in last.
  const std::string_view source(text);
  std::size_t count = 0;
  for (std::size_t at = source.find(placeholder); at != std::string_view::npos;
       at = source.find(placeholder, at + placeholder.size())) {
    ++count;
  }
  if (count == 0) return;

  // Sized once, so a pass copies the text and each inserted value a single time.
  std::string out;
  // Matches do not overlap, so the subtraction cannot go below zero. For "a{{x}}b{{x}}" and a
  // three-letter value: 12 - 2 * 5 + 2 * 3 = 8.
  out.reserve(text.size() - count * placeholder.size() + count * value.size());
  std::size_t from = 0;
  for (std::size_t at = source.find(placeholder); at != std::string_view::npos;
       at = source.find(placeholder, at + placeholder.size())) {
    out.append(source.substr(from, at - from));
    out.append(value);
    from = at + placeholder.size();
  }
  out.append(source.substr(from));
  text = std::move(out);
}

std::string interpolate_template(std::string_view template_text, const TemplateValues& values) {
  return interpolate_template_with_extra(template_text, values, {});
}

std::string interpolate_template_with_extra(std::string_view template_text,
                                            const TemplateValues& values,
                                            const std::vector<ExtraPlaceholder>& extra) {
  std::string text(template_text);
  // Reordering these passes changes results: a previous output containing "{{taskContext}}" gets
  // it expanded below, while "{{initialInput}}" in it stays literal.
  replace_placeholder(text, "{{initialInput}}", values.initial_input);
  replace_placeholder(text, "{{previousOutput}}", values.previous_output);
  replace_placeholder(text, "{{lessonsLearned}}", values.lessons_learned);
  replace_placeholder(text, "{{taskContext}}", values.task_context);
  replace_placeholder(text, "{{projectGraphContext}}", values.project_graph_context);
  replace_placeholder(text, "{{expectedSlideCount}}", values.expected_slide_count);
  for (const auto& [placeholder, value] : extra) replace_placeholder(text, placeholder, value);
  return text;
}

std::string expected_slide_count_for_agent(const definition::WorkflowDefinition& definition,
                                           std::string_view node_id) {
  for (const auto& edge : definition.edges) {
    if (edge.source != node_id) continue;
    const definition::WorkflowNode* target = nullptr;
    for (const auto& node : definition.nodes) {
      if (node.id == edge.target) {
        target = &node;
        break;
      }
    }
    if (target == nullptr || !target->data.tool_id) continue;
    const auto* command = definition::find_tool_command(*target->data.tool_id);
    if (!(command && command->renders_deck)) continue;
    const auto& params = target->data.tool_params;
    // The first successor that renders a deck decides, even without parameters; later edges are
    // not tried.
    if (!params) return {};
    auto entry = params->find("expectedSlideCount");
    return entry == params->end() ? std::string() : entry->second;
  }
  return {};
}

}  // namespace feature::workflow::rules

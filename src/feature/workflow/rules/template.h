#pragma once
// Filling step templates: fixed double-brace placeholders replaced one after the other, each in
// one left-to-right pass over the text the earlier passes produced. Values go in as they are.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "feature/workflow/definition/definition.h"

namespace feature::workflow::rules {

// The six standard values, in the order their placeholders are replaced.
struct TemplateValues {
  std::string_view initial_input;           // {{initialInput}}
  std::string_view previous_output;         // {{previousOutput}}
  std::string_view lessons_learned;         // {{lessonsLearned}}
  std::string_view task_context;            // {{taskContext}}
  std::string_view project_graph_context;   // {{projectGraphContext}}
  std::string_view expected_slide_count;    // {{expectedSlideCount}}
};

// A placeholder text (braces included) and its value, for the tool step's extra placeholders.
using ExtraPlaceholder = std::pair<std::string_view, std::string_view>;

std::string interpolate_template(std::string_view template_text, const TemplateValues& values);

// interpolate_template, then each extra pair in list order over the result so far.
std::string interpolate_template_with_extra(std::string_view template_text,
                                            const TemplateValues& values,
                                            const std::vector<ExtraPlaceholder>& extra);

// Replaces every non-overlapping occurrence of `placeholder` in one pass; text it inserts is not
// searched again. An empty placeholder changes nothing.
void replace_placeholder(std::string& text, std::string_view placeholder, std::string_view value);

// The "expectedSlideCount" tool parameter of the first direct successor of `node_id` whose toolId
// names a command that renders a deck; empty when there is none or it has no such parameter.
std::string expected_slide_count_for_agent(const definition::WorkflowDefinition& definition,
                                           std::string_view node_id);

}  // namespace feature::workflow::rules

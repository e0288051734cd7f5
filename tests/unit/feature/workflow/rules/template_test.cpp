/*
 * Checks how prompt templates are filled and where the expected slide count comes from. Filling
 * runs one replacement pass per placeholder in a fixed order, and the extra pairs follow as
 * further passes, so a value can bring in a placeholder that only a later pass will fill. The
 * slide count is read from the workflow graph, by following an agent's outgoing edges to a
 * presentation tool and taking an entry from its parameters.
 */
#include "feature/workflow/rules/template.h"

#include <gtest/gtest.h>

namespace feature::workflow::rules {
namespace {

// The values stand in the order of the passes: initialInput, previousOutput, lessonsLearned,
// taskContext, projectGraphContext, expectedSlideCount. The positional initialisers below depend
// on that order too.
const TemplateValues kValues{"IN", "PREV", "LESSONS", "TASK", "GRAPH", "8"};

struct InterpolateCase {
  const char* name;
  std::string template_text;
  TemplateValues values;
  std::string expected;
};

// GoogleTest finds this overload by argument lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const InterpolateCase& c, std::ostream* os) { *os << c.name; }

class InterpolateTest : public testing::TestWithParam<InterpolateCase> {};

TEST_P(InterpolateTest, Fills) {
  EXPECT_EQ(interpolate_template(GetParam().template_text, GetParam().values), GetParam().expected);
}

// The pass order decides what a placeholder inside a value becomes. previousOutput is filled
// before taskContext, so "see {{taskContext}}" ends as "see TASK"; initialInput is already done
// when taskContext is filled, so "ctx {{initialInput}}" keeps its braces. Within one pass the
// search goes on behind the inserted value, or a value holding its own placeholder would never
// finish.
INSTANTIATE_TEST_SUITE_P(
    Cases, InterpolateTest,
    testing::Values(
        InterpolateCase{"every_placeholder",
                        "{{initialInput}}|{{previousOutput}}|{{lessonsLearned}}|{{taskContext}}|"
                        "{{projectGraphContext}}|{{expectedSlideCount}}",
                        kValues, "IN|PREV|LESSONS|TASK|GRAPH|8"},
        InterpolateCase{"twice", "{{initialInput}} and {{initialInput}}", kValues, "IN and IN"},
        InterpolateCase{"no_placeholders", "plain {text} {{other}}", kValues,
                        "plain {text} {{other}}"},
        InterpolateCase{"later_placeholder_in_earlier_value", "{{previousOutput}}",
                        {"IN", "see {{taskContext}}", "", "TASK", "", ""}, "see TASK"},
        InterpolateCase{"earlier_placeholder_in_later_value", "{{taskContext}}",
                        {"IN", "", "", "ctx {{initialInput}}", "", ""}, "ctx {{initialInput}}"},
        InterpolateCase{"value_holding_own_placeholder_not_searched_again",
                        "{{initialInput}}!", {"{{initialInput}}", "", "", "", "", ""},
                        "{{initialInput}}!"},
        InterpolateCase{"blank_inside_or_capital_stays", "{{ initialInput}} {{InitialInput}}",
                        kValues, "{{ initialInput}} {{InitialInput}}"},
        InterpolateCase{"empty_value_removes", "a{{lessonsLearned}}b", {}, "ab"},
        InterpolateCase{"no_overlap", "{{{{initialInput}}}}", kValues, "{{IN}}"},
        InterpolateCase{"adjacent", "{{taskContext}}{{taskContext}}", kValues, "TASKTASK"},
        InterpolateCase{"values_not_trimmed", "[{{initialInput}}]", {"  a\n", "", "", "", "", ""},
                        "[  a\n]"}),
    [](const testing::TestParamInfo<InterpolateCase>& info) { return std::string(info.param.name); });

TEST(InterpolateWithExtraTest, ExtraPairsInOrder) {
  struct Case {
    std::string template_text;
    std::vector<ExtraPlaceholder> extra;
    std::string expected;
  };
  // Pairs are applied in list order over the text left by the pairs before them. In the third case
  // the first pair gives "use {{transcriberPath}} {{transcriberPath}}" and the second fills both,
  // giving "use /bin/tr /bin/tr". A placeholder without a pair stays as it is.
  const Case cases[] = {
      {"{{converterPath}}", {}, "{{converterPath}}"},
      {"{{converterPath}}", {{"{{converterPath}}", "/bin/conv"}}, "/bin/conv"},
      {"{{converterPath}} {{transcriberPath}}",
       {{"{{converterPath}}", "use {{transcriberPath}}"}, {"{{transcriberPath}}", "/bin/tr"}},
       "use /bin/tr /bin/tr"},
      {"{{transcriberPath}} {{initialInput}}",
       {{"{{transcriberPath}}", "{{converterPath}}"}, {"{{converterPath}}", "/c"}}, "/c IN"},
      // Standard passes come first, so an extra value holding one keeps it.
      {"{{converterPath}}", {{"{{converterPath}}", "{{initialInput}}"}}, "{{initialInput}}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(interpolate_template_with_extra(c.template_text, kValues, c.extra), c.expected)
        << c.template_text;
  }
  // With no extra pairs the two functions must agree, since the standard passes are the same.
  EXPECT_EQ(interpolate_template_with_extra("{{taskContext}}", kValues, {}),
            interpolate_template("{{taskContext}}", kValues));
}

TEST(InterpolateTest, LargeInputsKeepEveryByte) {
  // A 1 MiB template with placeholders throughout and 64 KiB values.
  const std::string filler(4096, 'x');
  const std::string value(64 * 1024, 'v');
  std::string text;
  std::size_t placeholders = 0;
  // Each round adds 4096 + 18 = 4114 bytes, so the loop stops after 255 rounds with a text of
  // 1,049,070 bytes.
  while (text.size() < (1u << 20)) {
    text += filler;
    text += "{{previousOutput}}";
    ++placeholders;
  }
  TemplateValues values{"", value, "", "", "", ""};
  std::string out = interpolate_template(text, values);
  // 18 is the length of "{{previousOutput}}". Each of the 255 replacements therefore grows the
  // text by 65536 - 18 = 65518 bytes, to 17,756,160 in all.
  EXPECT_EQ(out.size(), text.size() + placeholders * (value.size() - 18));
  EXPECT_EQ(out.find("{{"), std::string::npos);
  EXPECT_EQ(out.compare(0, filler.size(), filler), 0);
  EXPECT_EQ(out.compare(filler.size(), value.size(), value), 0);
}

TEST(ReplacePlaceholderTest, EmptyPlaceholderChangesNothing) {
  std::string text = "abc";
  // An empty search text matches at every position, so it has to be turned away before the
  // replacing starts.
  replace_placeholder(text, "", "X");
  EXPECT_EQ(text, "abc");
}

// Absent params and params without the wanted entry are different inputs that must both give an
// empty count, hence the optional map.
definition::WorkflowNode tool_node(std::string id, std::string tool,
                       std::optional<std::map<std::string, std::string>> params) {
  definition::WorkflowNode n;
  n.id = std::move(id);
  n.type = "tool";
  n.data.label = n.id;
  n.data.tool_id = std::move(tool);
  n.data.tool_params = std::move(params);
  return n;
}

TEST(ExpectedSlideCountTest, FirstPresentationSuccessorDecides) {
  definition::WorkflowNode agent;
  agent.id = "ag";
  agent.type = "agent";
  const std::map<std::string, std::string> eight{{"expectedSlideCount", "8"}};
  const std::map<std::string, std::string> twelve{{"expectedSlideCount", "12"}};
  const std::map<std::string, std::string> kNoEntry{{"title", "x"}};
  struct Case {
    const char* name;
    std::vector<definition::WorkflowNode> nodes;
    std::vector<definition::WorkflowEdge> edges;
    std::string expected;
  };
  // Edges are tried in list order, and only direct successors of the agent count. Edges to unknown
  // nodes or other tools are passed over, but the first presentation.generate node ends the search
  // even without an entry: p1 has none, so the "8" on p2 is not used. When two nodes share an id,
  // the first in the node list is the one looked up. The value is handed on as text, so "many"
  // comes back unchanged.
  const Case cases[] = {
      {"direct_with_entry", {agent, tool_node("p", "presentation.generate", eight)},
       {{"e", "ag", "p"}}, "8"},
      {"direct_without_entry", {agent, tool_node("p", "presentation.generate", kNoEntry)},
       {{"e", "ag", "p"}}, ""},
      {"direct_no_params", {agent, tool_node("p", "presentation.generate", std::nullopt)},
       {{"e", "ag", "p"}}, ""},
      {"second_edge_after_other_tool",
       {agent, tool_node("d", "document.convert", twelve),
        tool_node("p", "presentation.generate", eight)},
       {{"e1", "ag", "d"}, {"e2", "ag", "p"}}, "8"},
      {"first_presentation_ends_search",
       {agent, tool_node("p1", "presentation.generate", kNoEntry),
        tool_node("p2", "presentation.generate", eight)},
       {{"e1", "ag", "p1"}, {"e2", "ag", "p2"}}, ""},
      {"missing_target_skipped", {agent, tool_node("p", "presentation.generate", eight)},
       {{"e1", "ag", "ghost"}, {"e2", "ag", "p"}}, "8"},
      {"two_edges_away",
       {agent, tool_node("d", "document.convert", {}),
        tool_node("p", "presentation.generate", eight)},
       {{"e1", "ag", "d"}, {"e2", "d", "p"}}, ""},
      {"first_node_of_shared_id",
       {agent, tool_node("p", "document.convert", {}),
        tool_node("p", "presentation.generate", eight)},
       {{"e1", "ag", "p"}}, ""},
      {"value_not_checked_as_number",
       {agent, tool_node("p", "presentation.generate",
                         std::map<std::string, std::string>{{"expectedSlideCount", "many"}})},
       {{"e", "ag", "p"}}, "many"},
  };
  for (const auto& c : cases) {
    definition::WorkflowDefinition d;
    d.nodes = c.nodes;
    d.edges = c.edges;
    EXPECT_EQ(expected_slide_count_for_agent(d, "ag"), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace feature::workflow::rules

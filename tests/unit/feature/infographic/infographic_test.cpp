/*
 * Follows an infographic payload through its stages: reading JSON out of a text reply, checking
 * its content, rendering it as Markdown, and building the prompts that ask for it. Reading and
 * checking are separate: the reader rejects a wrong shape, while empty texts or lists pass it and
 * are left to the validator. Most tests are tables in which "ok" or the exact error message is the
 * expected outcome, so wording and positions are part of what is fixed.
 */
#include <gtest/gtest.h>

#include "feature/infographic/draft.h"
#include "feature/infographic/render.h"
#include "feature/infographic/types.h"
#include "feature/infographic/validate.h"
#include "infra/codec/unicode.h"

namespace feature::infographic {
namespace {

// Passes every rule with the smallest allowed lists, three takeaways and one question, so that a
// test can break one thing at a time.
InfographicPayload valid() {
  return {"An overview.",
          {DiagramType::Mindmap, "mindmap\n  root"},
          {"one", "two", "three"},
          {{"Why?", "Because."}}};
}

TEST(InfographicReadingTest, ReadsStrictly) {
  // Shared by the cases that concern other fields; its length goes into the column numbers
  // expected below.
  const std::string map = R"("visualMap":{"diagramType":"timeline","mermaidCode":"timeline"})";
  struct Case {
    std::string text;
    std::string outcome;  // "ok" or the message
  };
  // Unknown keys are ignored, arrays are read by position, and a code fence is unwrapped even
  // after leading prose. Columns count from 1 and mark where the reader noticed the problem: a
  // missing field at the closing brace (103), an unknown variant at the end of its value.
  // "flowchart" ends at 59 and the two letters shorter "Mindmap" at 57. The repeated key is
  // reported at its own closing quote, 36, before its value is read.
  const Case cases[] = {
      {R"({"topicOverview":"o",)" + map + R"(,"keyTakeaways":[],"faqSection":[],"more":1})", "ok"},
      {"```\n" R"(["o", ["architecture_flow", "graph TD"], ["a"], [["q", "a"]]])" "\n```", "ok"},
      {"Sure:\n```json\n" R"({"topicOverview":"o",)" + map + R"(,"keyTakeaways":[],"faqSection":[]})" "\n```", "ok"},
      {R"({"topicOverview":"o",)" + map + R"(,"keyTakeaways":[]})",
       "invalid infographic JSON: missing field `faqSection` at line 1 column 103"},
      {R"({"topicOverview":"o","visualMap":{"diagramType":"flowchart","mermaidCode":"x"},"keyTakeaways":[],"faqSection":[]})",
       "invalid infographic JSON: unknown variant `flowchart`, expected one of `mindmap`, `timeline`, "
       "`architecture_flow` at line 1 column 59"},
      {R"({"topicOverview":"o","visualMap":{"diagramType":"Mindmap","mermaidCode":"x"},"keyTakeaways":[],"faqSection":[]})",
       "invalid infographic JSON: unknown variant `Mindmap`, expected one of `mindmap`, `timeline`, "
       "`architecture_flow` at line 1 column 57"},
      {R"({"topicOverview":"o","topicOverview":"p"})", "invalid infographic JSON: duplicate field `topicOverview` at line 1 column 36"},
      {"   ", "payload is empty"},
  };
  for (const Case& c : cases) {
    infra::Result<InfographicPayload> got = parse_infographic_payload(c.text);
    EXPECT_EQ(got.ok() ? "ok" : got.error().message(), c.outcome) << c.text;
  }
}

TEST(InfographicValidationTest, RulesInOrder) {
  const std::string keywords =
      "visual_map.mermaid_code must start with a diagram keyword (flowchart, graph, mindmap, timeline, "
      "sequenceDiagram, gantt, classDiagram, stateDiagram, erDiagram)";
  // Changes a fresh copy of the valid payload, so no case affects another.
  auto with = [](auto change) {
    InfographicPayload p = valid();
    change(p);
    return p;
  };
  auto code = [&](std::string mermaid) { return with([&](InfographicPayload& p) { p.visual_map.mermaid_code = mermaid; }); };
  struct Case {
    InfographicPayload payload;
    std::string outcome;
  };
  // The first broken rule alone is reported: the second case breaks three and names the overview.
  // The length limit applies to trimmed code: "graph " is 6 characters, so 49994 more make exactly
  // 50000 and pass, and 49995 fail. Keywords are case-sensitive prefixes, so "graphs" passes and
  // "Graph TD" does not, and the diagram type need not match the code. Blank takeaways are not
  // counted, hence "got 2" from six entries. FAQ positions count from 0.
  const Case cases[] = {
      {valid(), "ok"},
      {with([](InfographicPayload& p) {
         p.topic_overview = "  ";
         p.visual_map.mermaid_code = "";
         p.key_takeaways.clear();
       }),
       "topic_overview is required"},
      {code(" \n "), "visual_map.mermaid_code is required"},
      {code("  graph " + std::string(50000 - 6, 'x') + "\n"), "ok"},
      {code("graph " + std::string(50000 - 5, 'x')), "visual_map.mermaid_code exceeds 50000 characters"},
      {code("```mermaid\ngraph TD\n```"), "visual_map.mermaid_code must not contain markdown fences"},
      {code("graph TD\n  a <--> b"),
       "visual_map.mermaid_code must not contain < characters (avoid HTML or angle-bracket placeholders)"},
      {code("%% a comment\ngraph TD"), keywords},
      {code("\n\n  flowchart LR\r\n  a --> b"), "ok"},
      {code("graphs"), "ok"},
      {code("Graph TD"), keywords},
      {with([](InfographicPayload& p) { p.visual_map = {DiagramType::Timeline, "flowchart LR"}; }), "ok"},
      {with([](InfographicPayload& p) { p.key_takeaways = {"a", " ", "b", "c", ""}; }), "ok"},
      {with([](InfographicPayload& p) { p.key_takeaways = {"a", "", " ", "\t", "b", ""}; }),
       "key_takeaways must have 3-5 items, got 2"},
      {with([](InfographicPayload& p) { p.key_takeaways = {"1", "2", "3", "4", "5", "6"}; }),
       "key_takeaways must have 3-5 items, got 6"},
      {with([](InfographicPayload& p) { p.faq_section.clear(); }), "faq_section must have at least 1 item"},
      {with([](InfographicPayload& p) { p.faq_section = {{"q", "a"}, {"q2", "  "}, {"", ""}}; }),
       "faq_section[1]: question and answer are required"},
  };
  for (const Case& c : cases) {
    infra::Status st = validate_infographic(c.payload);
    // Cuts the label to 40 characters, as some cases carry about 50000.
    EXPECT_EQ(st.ok() ? "ok" : st.error().message(), c.outcome) << c.payload.visual_map.mermaid_code.substr(0, 40);
  }
}

TEST(KnowledgeMapTest, GoldenText) {
  // Outer blanks go from each field and the blank takeaway is dropped, but the indent inside the
  // diagram and the Markdown in "*bold*" are kept as written.
  InfographicPayload p{"  The topic.  ",
                       {DiagramType::ArchitectureFlow, "\n graph TD\n  a --> b\n"},
                       {" one ", "  ", "two", "three *bold*"},
                       {{" Q1? ", " A1. "}, {"Q2?", "A2."}}};
  EXPECT_EQ(format_knowledge_map(p),
            "# Knowledge Map\n\nThe topic.\n\n## Visual Map\n*Diagram type: architecture flow*\n\n"
            "```mermaid\ngraph TD\n  a --> b\n```\n\n## Key Takeaways\n\n- one\n- two\n- three *bold*\n\n"
            "## FAQ\n\n### Q1?\n\nA1.\n\n### Q2?\n\nA2.\n");
  EXPECT_EQ(diagram_type_label(DiagramType::Mindmap), "mindmap");
  EXPECT_EQ(diagram_type_label(DiagramType::Timeline), "timeline");
}

TEST(InfographicDraftTest, FixedSystemPromptAndUserPrompt) {
  // The sizes act as a checksum on the prompt's text: any change in its length must be made here
  // too. Bytes exceed characters by 2, so the text is not pure ASCII.
  EXPECT_EQ(kDraftSystemPrompt.size(), 561u);
  EXPECT_EQ(infra::codec::count_chars(kDraftSystemPrompt), 559u);
  // Blank instructions count as none and add no heading. Below, the instructions are trimmed while
  // the material keeps its trailing space.
  EXPECT_EQ(build_draft_user_prompt("m", std::string(" ")), "From this material, produce infographic JSON:\n\nm");
  EXPECT_EQ(build_draft_user_prompt("m ", std::string(" Focus. ")),
            "## Infographic instructions\nFocus.\n\nFrom this material, produce infographic JSON:\n\nm ");
}

}  // namespace
}  // namespace feature::infographic

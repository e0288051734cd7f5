/*
 * Writes an infographic as markdown by appending fixed headings and trimmed values to one string;
 * it relies on earlier validation, for example to keep out a code fence that would close the
 * mermaid block early.
 */
#include "feature/infographic/render.h"

#include "infra/codec/unicode.h"

namespace feature::infographic {

// Wording for readers, not the JSON names: ArchitectureFlow has a space here and an underscore in
// kDiagramTypes. The default covers Mindmap.
std::string_view diagram_type_label(DiagramType diagram_type) {
  switch (diagram_type) {
    case DiagramType::Timeline: return "timeline";
    case DiagramType::ArchitectureFlow: return "architecture flow";
    default: return "mindmap";
  }
}

std::string format_knowledge_map(const InfographicPayload& payload) {
  using infra::codec::trim;
  std::string out = "# Knowledge Map\n\n";
  out += trim(payload.topic_overview);
  out += "\n\n## Visual Map\n*Diagram type: ";
  out += diagram_type_label(payload.visual_map.diagram_type);
  out += "*\n\n```mermaid\n";
  out += trim(payload.visual_map.mermaid_code);
  out += "\n```\n\n## Key Takeaways\n\n";
  for (const std::string& takeaway : payload.key_takeaways) {
    std::string_view t = trim(takeaway);
    // Validation counts only the non-blank takeaways, so blank ones can reach this loop; without
    // the skip they would print as empty bullets.
    if (t.empty()) continue;
    out += "- ";
    out += t;
    out += '\n';
  }
  out += "\n## FAQ\n\n";
  for (const FaqItem& item : payload.faq_section) {
    out += "### ";
    out += trim(item.question);
    out += "\n\n";
    out += trim(item.answer);
    out += "\n\n";
  }
  // The last line is an empty one: one line feed ends the text, not two.
  out.pop_back();
  return out;
}

}  // namespace feature::infographic

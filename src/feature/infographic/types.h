#pragma once
// The infographic: a topic overview, one Mermaid diagram, key takeaways and a FAQ. Only ever
// read from JSON text, strictly (every field required, duplicate keys refused, array forms
// accepted); never written as JSON.

#include <string>
#include <string_view>
#include <vector>

#include "infra/codec/record_fwd.h"
#include "infra/codec/variants.h"
#include "infra/result.h"

namespace feature::infographic {

enum class DiagramType { Mindmap, Timeline, ArchitectureFlow };

inline constexpr infra::codec::VariantTable<DiagramType, 3> kDiagramTypes = {{
    {DiagramType::Mindmap, "mindmap"},
    {DiagramType::Timeline, "timeline"},
    {DiagramType::ArchitectureFlow, "architecture_flow"},
}};

struct VisualMap {
  DiagramType diagram_type = DiagramType::Mindmap;
  std::string mermaid_code;  // without code fences
  // JSON: diagramType, mermaidCode.
  static const infra::codec::Record<VisualMap>& record();
};

struct FaqItem {
  std::string question;
  std::string answer;
  static const infra::codec::Record<FaqItem>& record();
};

struct InfographicPayload {
  std::string topic_overview;
  VisualMap visual_map;
  std::vector<std::string> key_takeaways;
  std::vector<FaqItem> faq_section;
  // JSON: topicOverview, visualMap, keyTakeaways, faqSection.
  static const infra::codec::Record<InfographicPayload>& record();
};

// The JSON cut out by extract_json_payload (its errors unchanged), read as an infographic; a
// reading fault is InvalidParams "invalid infographic JSON: " and the reader's message.
infra::Result<InfographicPayload> parse_infographic_payload(std::string_view text);

}  // namespace feature::infographic

namespace infra::codec {
template <>
struct Codec<feature::infographic::DiagramType>
    : VariantCodec<feature::infographic::DiagramType, feature::infographic::kDiagramTypes,
                   "enum DiagramType"> {};
}  // namespace infra::codec

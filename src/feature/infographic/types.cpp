/*
 * Maps the infographic's JSON onto its structs and reads text into them. The records nest, so
 * decoding an InfographicPayload also decodes its VisualMap and each FaqItem. Ready-made payloads
 * and model replies both come through parse_infographic_payload.
 */
#include "feature/infographic/types.h"

#include "feature/content/json_extract.h"
#include "infra/codec/record.h"

namespace feature::infographic {

namespace codec = infra::codec;

const codec::Record<VisualMap>& VisualMap::record() {
  static const codec::Record<VisualMap> r{"VisualMap",
                                          {codec::required("diagramType", &VisualMap::diagram_type),
                                           codec::required("mermaidCode", &VisualMap::mermaid_code)}};
  return r;
}

const codec::Record<FaqItem>& FaqItem::record() {
  static const codec::Record<FaqItem> r{"FaqItem",
                                        {codec::required("question", &FaqItem::question),
                                         codec::required("answer", &FaqItem::answer)}};
  return r;
}

// Field order matters as well as the names, because array forms are accepted: ["text", ["mindmap",
// "code"], ["a"], [["q", "a"]]] fills the four fields from first to last.
const codec::Record<InfographicPayload>& InfographicPayload::record() {
  static const codec::Record<InfographicPayload> r{
      "InfographicPayload",
      {codec::required("topicOverview", &InfographicPayload::topic_overview),
       codec::required("visualMap", &InfographicPayload::visual_map),
       codec::required("keyTakeaways", &InfographicPayload::key_takeaways),
       codec::required("faqSection", &InfographicPayload::faq_section)}};
  return r;
}

infra::Result<InfographicPayload> parse_infographic_payload(std::string_view text) {
  CORVANE_ASSIGN_OR_RETURN(std::string json_text, content::extract_json_payload(text));
  // Decoding settles shape, not content: empty strings and empty lists are accepted here and left
  // to validate_infographic.
  infra::Result<InfographicPayload> payload = codec::decode_json_text<InfographicPayload>(json_text);
  if (!payload.ok()) {
    // Only the decoder's message is kept; the error kind becomes InvalidParams whatever the
    // decoder reported.
    return infra::AppError::invalid_params("invalid infographic JSON: " + payload.error().message());
  }
  return payload;
}

}  // namespace feature::infographic

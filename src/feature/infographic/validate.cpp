/*
 * Checks the content of an infographic that is already decoded, since decoding lets empty texts
 * and lists of any length through. The checks run in a fixed order and the first fault ends them,
 * so a caller sees one message at a time. The payload is not changed: trimming here only makes
 * views, and the renderer trims again for its output.
 */
#include "feature/infographic/validate.h"

#include <array>
#include <string>

#include "infra/codec/unicode.h"

namespace feature::infographic {
namespace {

using infra::AppError;

// Matched as case-sensitive prefixes, so "graph" admits "graph TD" and "stateDiagram" admits
// "stateDiagram-v2". The error message lists them in this order.
constexpr std::array<std::string_view, 9> kDiagramKeywords = {
    "flowchart", "graph", "mindmap", "timeline", "sequenceDiagram",
    "gantt", "classDiagram", "stateDiagram", "erDiagram"};
constexpr std::size_t kMinTakeaways = 3;
constexpr std::size_t kMaxTakeaways = 5;
constexpr std::size_t kMinFaqItems = 1;

bool blank(std::string_view text) { return infra::codec::trim(text).empty(); }

std::string keyword_list() {
  std::string out;
  for (std::string_view k : kDiagramKeywords) {
    if (!out.empty()) out += ", ";
    out += k;
  }
  return out;
}

}  // namespace

// Expects code without leading blank lines: if it began with a line feed, the first line would be
// empty and no keyword could match. validate_infographic trims before it calls this.
infra::Status validate_mermaid_code(std::string_view code) {
  if (code.find("```") != std::string_view::npos) {
    return AppError::invalid_params("visual_map.mermaid_code must not contain markdown fences");
  }
  if (code.find('<') != std::string_view::npos) {
    return AppError::invalid_params(
        "visual_map.mermaid_code must not contain < characters (avoid HTML or angle-bracket "
        "placeholders)");
  }
  // For "flowchart LR\nA-->B" this is "flowchart LR". Without a line feed, find gives npos and
  // substr takes the whole text.
  std::string_view first = code.substr(0, code.find('\n'));
  if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
  first = infra::codec::trim(first);
  for (std::string_view k : kDiagramKeywords) {
    if (first.starts_with(k)) return infra::ok_status();
  }
  return AppError::invalid_params("visual_map.mermaid_code must start with a diagram keyword (" +
                                  keyword_list() + ")");
}

infra::Status validate_infographic(const InfographicPayload& payload) {
  if (blank(payload.topic_overview)) return AppError::invalid_params("topic_overview is required");
  std::string_view code = infra::codec::trim(payload.visual_map.mermaid_code);
  if (code.empty()) return AppError::invalid_params("visual_map.mermaid_code is required");
  // The size is taken after trimming and in bytes, so a letter that needs two bytes in UTF-8 uses
  // up two of the limit.
  if (code.size() > kMaxMermaidBytes) {
    return AppError::invalid_params("visual_map.mermaid_code exceeds " +
                                    std::to_string(kMaxMermaidBytes) + " characters");
  }
  CORVANE_RETURN_IF_ERROR(validate_mermaid_code(code));
  // Blank takeaways are not counted, just as the renderer leaves them out: five filled and two
  // blank pass as 5, while two filled and two blank fail with "got 2".
  std::size_t takeaways = 0;
  for (const std::string& t : payload.key_takeaways) takeaways += blank(t) ? 0 : 1;
  if (takeaways < kMinTakeaways || takeaways > kMaxTakeaways) {
    return AppError::invalid_params("key_takeaways must have " + std::to_string(kMinTakeaways) + "-" +
                                    std::to_string(kMaxTakeaways) + " items, got " +
                                    std::to_string(takeaways));
  }
  if (payload.faq_section.size() < kMinFaqItems) {
    return AppError::invalid_params("faq_section must have at least " + std::to_string(kMinFaqItems) +
                                    " item");
  }
  // Unlike a blank takeaway, a blank question or answer fails the whole payload, because the
  // renderer prints each entry without skipping. The index in the message starts at 0, so the
  // second entry is faq_section[1].
  for (std::size_t i = 0; i < payload.faq_section.size(); ++i) {
    const FaqItem& item = payload.faq_section[i];
    if (blank(item.question) || blank(item.answer)) {
      return AppError::invalid_params("faq_section[" + std::to_string(i) +
                                      "]: question and answer are required");
    }
  }
  return infra::ok_status();
}

}  // namespace feature::infographic

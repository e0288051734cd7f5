#pragma once
// An infographic as knowledge-map markdown.

#include <string>
#include <string_view>

#include "feature/infographic/types.h"

namespace feature::infographic {

// "mindmap", "timeline" or "architecture flow".
std::string_view diagram_type_label(DiagramType diagram_type);

// "# Knowledge Map", the overview, the "## Visual Map" with its label and mermaid block, the
// non-blank "## Key Takeaways" as "- " lines, and the "## FAQ" entries; each value trimmed,
// nothing escaped, one line feed at the end.
std::string format_knowledge_map(const InfographicPayload& payload);

}  // namespace feature::infographic

#pragma once
// The rules an infographic meets before it is rendered. Messages name fields in snake case and
// count list entries from 0.

#include <cstddef>
#include <string_view>

#include "feature/infographic/types.h"
#include "infra/result.h"

namespace feature::infographic {

inline constexpr std::size_t kMaxMermaidBytes = 50000;

// In order, the first broken rule failing with InvalidParams: a non-blank overview; a non-blank
// Mermaid source of at most 50,000 bytes once trimmed that passes validate_mermaid_code; 3 to
// 5 non-blank takeaways; at least one FAQ entry; every entry with a non-blank question and
// answer. The record is not changed.
infra::Status validate_infographic(const InfographicPayload& payload);

// No "```", no "<", and a first line beginning with a diagram keyword.
infra::Status validate_mermaid_code(std::string_view code);

}  // namespace feature::infographic

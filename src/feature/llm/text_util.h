#pragma once
// Text helpers of the LLM gateway on top of the shared Unicode rules.

#include <string>
#include <string_view>

#include "infra/codec/unicode.h"

namespace feature::llm::text {

inline bool is_blank(std::string_view text) { return infra::codec::trim(text).empty(); }

// Removes every character of general category Cc; ill-formed bytes stay as they are.
std::string remove_control_chars(std::string_view text);

}  // namespace feature::llm::text

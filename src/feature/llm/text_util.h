#pragma once
// Text helpers of the LLM gateway: Unicode White_Space trimming, control-character removal
// and lossy UTF-8 decoding.

#include <string>
#include <string_view>

namespace feature::llm::text {

// Removes Unicode White_Space characters from both ends. Expects valid UTF-8.
std::string_view trim(std::string_view text);
inline bool is_blank(std::string_view text) { return trim(text).empty(); }

// Removes every character of general category Cc (U+0000..U+001F, U+007F..U+009F).
std::string remove_control_chars(std::string_view text);

// The bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// Whether the bytes are valid UTF-8.
bool is_valid_utf8(std::string_view bytes);

}  // namespace feature::llm::text

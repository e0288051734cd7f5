/*
 * Copies text one character at a time, leaving out control characters.
 */
#include "feature/llm/text_util.h"

namespace feature::llm::text {

std::string remove_control_chars(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    const char* start = p;
    char32_t c = infra::codec::decode_utf8(p, end);
    // decode_utf8 moves p forward, so start to p is the character's own bytes and nothing is
    // encoded again.
    if (c == infra::codec::kInvalidScalar || !infra::codec::is_control(c)) out.append(start, p);
  }
  return out;
}

}  // namespace feature::llm::text

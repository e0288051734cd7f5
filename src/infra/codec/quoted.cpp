/*
 * Shortens a value by characters; a size left unchanged by truncate_chars means nothing was cut,
 * so no ellipsis.
 */
#include "infra/codec/quoted.h"

#include "infra/codec/unicode.h"

namespace infra::codec {

std::string quoted_value(std::string_view value) {
  const std::string_view kept = truncate_chars(value, kQuotedChars);
  if (kept.size() == value.size()) return std::string(value);
  std::string out(kept);
  out += "\u2026";
  return out;
}

}  // namespace infra::codec

/*
 * Turns a page cursor back into an offset, with 0, the start of the list, as the answer for
 * malformed text.
 */
#include "infra/util/paginate.h"

#include <charconv>

namespace infra::util {

std::uint64_t cursor_offset(std::optional<std::string_view> cursor) {
  if (!cursor) return 0;
  std::string_view text = *cursor;
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() < '0' || text.front() > '9') return 0;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops quietly at the first non-digit, so only the end comparison catches "12a".
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

}  // namespace infra::util

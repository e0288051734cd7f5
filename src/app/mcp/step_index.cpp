/*
 * Reads a decimal step index, refusing anything but digits that fit.
 */
#include "app/mcp/step_index.h"

namespace app::mcp {

std::optional<std::uint64_t> parse_step_index(std::string_view text) {
  if (text.empty() || text.size() > 20) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Checked before multiplying, so nothing wraps: for 18446744073709551616, (max - 6) / 10 is
    // below the value.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace app::mcp

#pragma once
// A step index as a peer writes it in a prompt argument or a resource URI.

#include <cstdint>
#include <optional>
#include <string_view>

namespace app::mcp {

// Digits only, within 64 bits; none otherwise (a sign, a space, an empty text).
std::optional<std::uint64_t> parse_step_index(std::string_view text);

}  // namespace app::mcp

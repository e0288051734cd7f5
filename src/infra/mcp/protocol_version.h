#pragma once
// The MCP protocol revisions this system speaks, one list for both ends: the server answers
// initialize with one of them and the client accepts a server that agrees on one of them.

#include <array>
#include <string>
#include <string_view>

namespace infra::mcp {

// Oldest first; the last is the latest, which the client asks for.
inline constexpr std::array<std::string_view, 4> kProtocolVersions = {"2024-11-05", "2025-03-26",
                                                                      "2025-06-18", "2025-11-25"};
inline constexpr std::string_view kLatestProtocolVersion = kProtocolVersions.back();

bool is_supported_protocol_version(std::string_view version);

// Whether a session of this revision may send JSON-RPC batches: the revisions before
// 2025-06-18, which removed them.
bool has_batches(std::string_view version);

// What initialize answers for the revision a client asks for: that one when supported, else
// the latest.
std::string negotiate_protocol_version(std::string_view requested);

}  // namespace infra::mcp

/*
 * Picks the protocol revision to answer with: a requested one that matches a listed text exactly
 * comes back, and anything else, an empty text included, gets kLatestProtocolVersion.
 */
#include "infra/mcp/handler.h"

namespace infra::mcp {

const std::vector<std::string>& supported_protocol_versions() {
  static const std::vector<std::string> versions = {"2024-11-05", "2025-03-26", "2025-06-18",
                                                    "2025-11-25"};
  return versions;
}

std::string negotiate_protocol_version(std::string_view requested) {
  for (const auto& v : supported_protocol_versions()) {
    if (v == requested) return v;
  }
  return std::string(kLatestProtocolVersion);
}

}  // namespace infra::mcp

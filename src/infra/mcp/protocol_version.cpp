/*
 * Matches revisions by exact text against kProtocolVersions; negotiation never fails, since a
 * revision that is not in the list, an empty one included, is answered with the latest,
 * "2025-11-25".
 */
#include "infra/mcp/protocol_version.h"

#include <algorithm>

namespace infra::mcp {

bool is_supported_protocol_version(std::string_view version) {
  return std::find(kProtocolVersions.begin(), kProtocolVersions.end(), version) !=
         kProtocolVersions.end();
}

bool has_batches(std::string_view version) { return version == "2024-11-05" || version == "2025-03-26"; }

std::string negotiate_protocol_version(std::string_view requested) {
  if (is_supported_protocol_version(requested)) return std::string(requested);
  return std::string(kLatestProtocolVersion);
}

}  // namespace infra::mcp

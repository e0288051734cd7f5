#include "infra/mcp/protocol_version.h"

#include <algorithm>

namespace infra::mcp {

bool is_supported_protocol_version(std::string_view version) {
  return std::find(kProtocolVersions.begin(), kProtocolVersions.end(), version) !=
         kProtocolVersions.end();
}

std::string negotiate_protocol_version(std::string_view requested) {
  if (is_supported_protocol_version(requested)) return std::string(requested);
  return std::string(kLatestProtocolVersion);
}

}  // namespace infra::mcp

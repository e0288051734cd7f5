#pragma once
// McpHandler: what the MCP transport hands each JSON-RPC request of a session to. The
// transport knows nothing of what is served; start-up gives it a factory that makes one
// handler per session.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "infra/mcp/jsonrpc.h"

namespace infra::mcp {

inline constexpr std::string_view kLatestProtocolVersion = "2025-11-25";

// The revisions this server speaks, oldest first.
const std::vector<std::string>& supported_protocol_versions();
// What initialize answers for the revision a client asks for: that one when supported, else
// the latest.
std::string negotiate_protocol_version(std::string_view requested);

class McpHandler {
 public:
  virtual ~McpHandler() = default;
  // One request's answer, on a work thread; never throws. For initialize, `negotiated`
  // receives the revision answered.
  virtual jsonrpc::Message handle(const jsonrpc::Request& request,
                                  std::string* negotiated = nullptr) const = 0;
};

// Makes the handler of a session about to open; called on the I/O thread, so it must not block.
using McpHandlerFactory = std::function<std::shared_ptr<const McpHandler>()>;

}  // namespace infra::mcp

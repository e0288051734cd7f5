#pragma once
// McpHandler: what the MCP transport hands each JSON-RPC request of a session to. The
// transport knows nothing of what is served; start-up gives it a factory that makes one
// handler per session.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "infra/mcp/jsonrpc.h"
#include "infra/mcp/protocol_version.h"

namespace infra::mcp {

class McpHandler {
 public:
  virtual ~McpHandler() = default;
  // One request's answer, on a thread of the work pool (of the elastic pool when
  // waits_outside() says so); never throws. For initialize, `negotiated`
  // receives the revision answered.
  virtual jsonrpc::Message handle(const jsonrpc::Request& request,
                                  std::string* negotiated = nullptr) const = 0;
  // True for a request whose answer may wait on something outside the call (a run another
  // call holds, a program, a peer): the transport hands it to the elastic pool, so that it
  // never holds a work-pool thread while it waits. Bounded work in memory; never throws.
  virtual bool waits_outside(const jsonrpc::Request&) const { return false; }
};

// Makes the handler of a session about to open; called on the I/O thread, so it must not block.
using McpHandlerFactory = std::function<std::shared_ptr<const McpHandler>()>;

}  // namespace infra::mcp

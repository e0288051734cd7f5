#pragma once
// Command: one JSON-RPC method. Command objects hold no state; one instance serves all calls
// at once from any work thread.

#include <stop_token>
#include <string_view>

#include <nlohmann/json.hpp>

#include "infra/result.h"

namespace infra { struct AppContext; }

namespace rpc::commands {

// What a call needs from its transport.
struct CallContext {
  // Requested when the client has gone away; long work (a child process) stops on it.
  std::stop_token cancel;
};

class Command {
 public:
  virtual ~Command() = default;
  // The method name the command is registered under.
  virtual std::string_view method() const = 0;
  // Decodes `params` (JSON null when the request had none) and runs the call on a work thread.
  virtual infra::Result<nlohmann::json> execute(const nlohmann::json& params,
                                                const infra::AppContext& context,
                                                const CallContext& call) const = 0;
};

}  // namespace rpc::commands

#pragma once
// ping: answers {"status":"ok","timestamp":<now, RFC 3339 UTC>} whatever its params hold.

#include "rpc/commands/command.h"

namespace rpc::commands::ping {

class PingCommand final : public Command {
 public:
  std::string_view method() const override { return "ping"; }
  infra::Result<nlohmann::json> execute(const nlohmann::json& params, const feature::AppContext& context,
                                        const CallContext& call) const override;
  bool never_blocks() const override { return true; }
};

}  // namespace rpc::commands::ping

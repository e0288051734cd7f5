#pragma once
// agent.get: one agent definition by id from the request's folders, or null.

#include "rpc/commands/command.h"

namespace rpc::commands::agent {

class AgentGetCommand final : public Command {
 public:
  std::string_view method() const override { return "agent.get"; }
  infra::Result<nlohmann::json> execute(const nlohmann::json& params,
                                        const infra::AppContext& context,
                                        const CallContext& call) const override;
};

}  // namespace rpc::commands::agent

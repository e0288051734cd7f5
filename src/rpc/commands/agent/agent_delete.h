#pragma once
// agent.delete: removes an agent file from the request's agents folder alone.

#include "rpc/commands/command.h"

namespace rpc::commands::agent {

class AgentDeleteCommand final : public Command {
 public:
  std::string_view method() const override { return "agent.delete"; }
  // {"deleted": true} when a file was removed, false when the folder held none.
  infra::Result<nlohmann::json> execute(const nlohmann::json& params,
                                        const infra::AppContext& context,
                                        const CallContext& call) const override;
};

}  // namespace rpc::commands::agent

#pragma once
// agent.publish: writes an agent definition into the request's agents folder and answers it as
// decoded (unknown keys gone, defaults filled in).

#include "rpc/commands/command.h"

namespace rpc::commands::agent {

class AgentPublishCommand final : public Command {
 public:
  std::string_view method() const override { return "agent.publish"; }
  infra::Result<nlohmann::json> execute(const nlohmann::json& params,
                                        const infra::AppContext& context,
                                        const CallContext& call) const override;
};

}  // namespace rpc::commands::agent

#pragma once
// agent.publish: writes an agent definition into the request's agents folder and answers it as
// decoded (unknown keys gone, defaults filled in).

#include "feature/agent/store.h"
#include "infra/codec/record_fwd.h"
#include "rpc/commands/params_command.h"

namespace rpc::commands::agent {

struct AgentPublishParams {
  feature::agent::AgentDefinition agent;
  std::string workspace_root;
  std::string agents_dir;
  static const infra::codec::Record<AgentPublishParams>& record();
};

class AgentPublishCommand final : public ParamsCommand<AgentPublishParams, feature::agent::AgentDefinition> {
 public:
  std::string_view method() const override { return "agent.publish"; }

 protected:
  infra::Result<feature::agent::AgentDefinition> run(AgentPublishParams p, const feature::AppContext& context,
                                                     const CallContext& call) const override;
};

}  // namespace rpc::commands::agent

#pragma once
// agent.delete: removes an agent file from the request's agents folder alone.

#include <string>

#include "infra/codec/record_fwd.h"
#include "rpc/commands/params_command.h"
#include "rpc/commands/results.h"

namespace rpc::commands::agent {

struct AgentDeleteParams {
  std::string id;
  std::string workspace_root;
  std::string agents_dir;
  static const infra::codec::Record<AgentDeleteParams>& record();
};

class AgentDeleteCommand final : public ParamsCommand<AgentDeleteParams, Deleted> {
 public:
  std::string_view method() const override { return "agent.delete"; }

 protected:
  // {"deleted": true} when a file was removed, false when the folder held none.
  infra::Result<Deleted> run(AgentDeleteParams p, const feature::AppContext& context,
                             const CallContext& call) const override;
};

}  // namespace rpc::commands::agent

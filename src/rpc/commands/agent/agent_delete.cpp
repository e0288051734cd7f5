#include "rpc/commands/agent/agent_delete.h"

#include "feature/agent/store.h"

namespace rpc::commands::agent {
namespace {

namespace codec = infra::codec;

struct AgentDeleteParams {
  std::string id;
  std::string workspace_root;
  std::string agents_dir;
  static const codec::Record<AgentDeleteParams>& record() {
    static const codec::Record<AgentDeleteParams> r{
        "AgentDeleteParams",
        {
            codec::required("id", &AgentDeleteParams::id),
            codec::required("workspaceRoot", &AgentDeleteParams::workspace_root),
            codec::required("agentsDir", &AgentDeleteParams::agents_dir),
        }};
    return r;
  }
};

}  // namespace

infra::Result<nlohmann::json> AgentDeleteCommand::execute(const nlohmann::json& params,
                                                          const infra::AppContext&,
                                                          const CallContext&) const {
  CORVANE_ASSIGN_OR_RETURN(AgentDeleteParams decoded, codec::decode_json<AgentDeleteParams>(params));
  CORVANE_ASSIGN_OR_RETURN(bool deleted, feature::agent::delete_agent(
                                             decoded.id, decoded.workspace_root, decoded.agents_dir));
  return nlohmann::json{{"deleted", deleted}};
}

}  // namespace rpc::commands::agent

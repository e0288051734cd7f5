#include "rpc/commands/agent/agent_get.h"

#include "rpc/commands/agent/agent_list.h"

namespace rpc::commands::agent {
namespace {

namespace codec = infra::codec;

struct AgentGetParams {
  std::string id;
  std::optional<std::string> workspace_root;
  std::optional<std::string> agents_dir;
  std::optional<std::string> bundled_agents_dir;
  static const codec::Record<AgentGetParams>& record() {
    static const codec::Record<AgentGetParams> r{
        "AgentGetParams",
        {
            codec::required("id", &AgentGetParams::id),
            codec::optional("workspaceRoot", &AgentGetParams::workspace_root),
            codec::optional("agentsDir", &AgentGetParams::agents_dir),
            codec::optional("bundledAgentsDir", &AgentGetParams::bundled_agents_dir),
        }};
    return r;
  }
};

}  // namespace

infra::Result<nlohmann::json> AgentGetCommand::execute(const nlohmann::json& params,
                                                       const infra::AppContext&,
                                                       const CallContext&) const {
  CORVANE_ASSIGN_OR_RETURN(AgentGetParams decoded, codec::decode_json<AgentGetParams>(params));
  AgentListParams folders{decoded.workspace_root, decoded.agents_dir, decoded.bundled_agents_dir,
                          std::nullopt, std::nullopt};
  CORVANE_ASSIGN_OR_RETURN(auto agent, feature::agent::get_agent(decoded.id, store_params(folders)));
  return codec::encode_json(agent);
}

}  // namespace rpc::commands::agent

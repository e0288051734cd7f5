#include "rpc/commands/agent/agent_publish.h"

#include "feature/agent/store.h"

namespace rpc::commands::agent {
namespace {

namespace codec = infra::codec;

struct AgentPublishParams {
  feature::agent::AgentDefinition agent;
  std::string workspace_root;
  std::string agents_dir;
  static const codec::Record<AgentPublishParams>& record() {
    static const codec::Record<AgentPublishParams> r{
        "AgentPublishParams",
        {
            codec::required("agent", &AgentPublishParams::agent),
            codec::required("workspaceRoot", &AgentPublishParams::workspace_root),
            codec::required("agentsDir", &AgentPublishParams::agents_dir),
        }};
    return r;
  }
};

}  // namespace

infra::Result<nlohmann::json> AgentPublishCommand::execute(const nlohmann::json& params,
                                                           const infra::AppContext&,
                                                           const CallContext&) const {
  CORVANE_ASSIGN_OR_RETURN(AgentPublishParams decoded,
                           codec::decode_json<AgentPublishParams>(params));
  CORVANE_ASSIGN_OR_RETURN(
      feature::agent::AgentDefinition written,
      feature::agent::publish_agent(decoded.agent, decoded.workspace_root, decoded.agents_dir));
  return codec::encode_json(written);
}

}  // namespace rpc::commands::agent

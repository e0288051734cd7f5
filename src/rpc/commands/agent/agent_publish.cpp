/*
 * Answers agent.publish: the record decodes the definition and its two target folders, and run
 * passes them to the agent store to be written.
 */
#include "rpc/commands/agent/agent_publish.h"

#include "feature/agent/store.h"

namespace rpc::commands::agent {
namespace codec = infra::codec;

// Both folders are required here, unlike in agent.get and agent.list, where they may be left out.
const codec::Record<AgentPublishParams>& AgentPublishParams::record() {
  static const codec::Record<AgentPublishParams> r{
      "AgentPublishParams",
      {
          codec::required("agent", &AgentPublishParams::agent),
          codec::path_field(codec::required("workspaceRoot", &AgentPublishParams::workspace_root)),
          codec::path_field(codec::required("agentsDir", &AgentPublishParams::agents_dir)),
      }};
  return r;
}

infra::Result<feature::agent::AgentDefinition> AgentPublishCommand::run(AgentPublishParams p,
                                                                        const feature::AppContext&,
                                                                        const CallContext&) const {
  // The answer is the definition the store returns, not the one in the request; a store error ends
  // the call here.
  CORVANE_ASSIGN_OR_RETURN(
      feature::agent::AgentDefinition written,
      feature::agent::publish_agent(p.agent, p.workspace_root, p.agents_dir));
  return written;
}

}  // namespace rpc::commands::agent

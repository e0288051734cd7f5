/*
 * Answers agent.get by looking up one id in the agent store. The folders go through the same
 * store_params as agent.list, so both commands turn them into store parameters in one way.
 */
#include "rpc/commands/agent/agent_get.h"

#include "rpc/commands/agent/agent_list.h"

namespace rpc::commands::agent {
namespace codec = infra::codec;

// Only the id is required; a request may leave out each of the three folders.
const codec::Record<AgentGetParams>& AgentGetParams::record() {
  static const codec::Record<AgentGetParams> r{
      "AgentGetParams",
      {
          codec::required("id", &AgentGetParams::id),
          codec::path_field(codec::optional("workspaceRoot", &AgentGetParams::workspace_root)),
          codec::path_field(codec::optional("agentsDir", &AgentGetParams::agents_dir)),
          codec::path_field(codec::optional("bundledAgentsDir", &AgentGetParams::bundled_agents_dir)),
      }};
  return r;
}

infra::Result<std::optional<feature::agent::AgentDefinition>> AgentGetCommand::run(AgentGetParams p,
                                                                                   const feature::AppContext&,
                                                                                   const CallContext&) const {
  // The two empty values are the limit and cursor, which a lookup by id does not use.
  AgentListParams folders{p.workspace_root, p.agents_dir, p.bundled_agents_dir,
                          std::nullopt, std::nullopt};
  CORVANE_ASSIGN_OR_RETURN(auto agent, feature::agent::get_agent(p.id, store_params(folders)));
  return agent;
}

}  // namespace rpc::commands::agent

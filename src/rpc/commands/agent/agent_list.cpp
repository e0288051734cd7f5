/*
 * Answers agent.list: the folders of the request become store parameters, the store lists the
 * agents, and list_result shapes them into the page that limit and cursor ask for. store_params is
 * also used by agent.get.
 */
#include "rpc/commands/agent/agent_list.h"

#include "infra/codec/paths.h"
#include "rpc/commands/list_result.h"

namespace rpc::commands::agent {

namespace codec = infra::codec;

const codec::Record<AgentListParams>& AgentListParams::record() {
  static const codec::Record<AgentListParams> r{
      "AgentListParams",
      {
          codec::path_field(codec::optional("workspaceRoot", &AgentListParams::workspace_root)),
          codec::path_field(codec::optional("agentsDir", &AgentListParams::agents_dir)),
          codec::path_field(codec::optional("bundledAgentsDir", &AgentListParams::bundled_agents_dir)),
          codec::optional("limit", &AgentListParams::limit),
          codec::optional("cursor", &AgentListParams::cursor),
      }};
  return r;
}

// Decodes each folder in the order workspace, agents, bundled; the braces fill the result by
// position, so this order has to match AgentStoreParams.
feature::agent::AgentStoreParams store_params(const AgentListParams& params) {
  return {codec::decode_path(params.workspace_root), codec::decode_path(params.agents_dir),
          codec::decode_path(params.bundled_agents_dir)};
}

infra::Result<AgentsPage> AgentListCommand::run(AgentListParams p,
                                                const feature::AppContext&,
                                                const CallContext&) const {
  // The store is given no limit or cursor; both are applied to what it returns.
  return list_result<"agents">(feature::agent::list_agents(store_params(p)), p.limit,
                               p.cursor);
}

}  // namespace rpc::commands::agent

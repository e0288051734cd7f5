/*
 * Answers agent.publish by passing the decoded definition and its two target folders to the agent
 * store, and returns what the store hands back.
 */
#include "rpc/commands/agent/publish.h"

#include "feature/agent/store.h"
#include "rpc/commands/catalog_folders.h"

namespace rpc::commands::agent {
namespace codec = infra::codec;

const codec::Record<AgentPublishParams>& AgentPublishParams::record() {
  using P = AgentPublishParams;
  // The definition is decoded as a nested value under "agent", while the folder fields stand
  // beside it under the keys of AgentFolderKeys.
  static const codec::Record<P> r{
      "AgentPublishParams",
      joined_fields<P>({
          {codec::required("agent", &P::agent)},
          write_folder_fields<feature::agent::AgentFolderKeys>(&P::workspace_root, &P::agents_dir),
      })};
  return r;
}

infra::Result<feature::agent::AgentDefinition> AgentPublishCommand::run(AgentPublishParams p,
                                                                        const feature::AppContext&,
                                                                        const CallContext&) const {
  // Both folder arguments are strings, so their order has to be kept by hand.
  CORVANE_ASSIGN_OR_RETURN(
      feature::agent::AgentDefinition written,
      feature::agent::publish_agent(p.agent, p.workspace_root, p.agents_dir));
  return written;
}

}  // namespace rpc::commands::agent

/*
 * Answers agent.delete: the record decodes the id and two folders, run hands them to the agent
 * store, and the store's bool becomes the single member of the answer.
 */
#include "rpc/commands/agent/agent_delete.h"

#include "feature/agent/store.h"
#include "rpc/commands/results.h"

namespace rpc::commands::agent {
namespace codec = infra::codec;

const codec::Record<AgentDeleteParams>& AgentDeleteParams::record() {
  static const codec::Record<AgentDeleteParams> r{
      "AgentDeleteParams",
      {
          codec::required("id", &AgentDeleteParams::id),
          codec::path_field(codec::required("workspaceRoot", &AgentDeleteParams::workspace_root)),
          codec::path_field(codec::required("agentsDir", &AgentDeleteParams::agents_dir)),
      }};
  return r;
}

infra::Result<Deleted> AgentDeleteCommand::run(AgentDeleteParams p,
                                               const feature::AppContext&,
                                               const CallContext&) const {
  // An error from the store returns from here. A false result is no error and is answered as
  // "deleted": false.
  CORVANE_ASSIGN_OR_RETURN(bool deleted, feature::agent::delete_agent(
                                             p.id, p.workspace_root, p.agents_dir));
  return one_member<"deleted">(deleted);
}

}  // namespace rpc::commands::agent

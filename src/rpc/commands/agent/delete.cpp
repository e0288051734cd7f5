/*
 * Answers agent.delete through the agent store, with the folder fields built by a helper that
 * agent.publish uses too.
 */
#include "rpc/commands/agent/delete.h"

#include "feature/agent/store.h"
#include "rpc/commands/catalog_folders.h"
#include "rpc/commands/results.h"

namespace rpc::commands::agent {
namespace codec = infra::codec;

const codec::Record<AgentDeleteParams>& AgentDeleteParams::record() {
  using P = AgentDeleteParams;
  // The folder keys come from AgentFolderKeys. Both members are strings, so swapping the two
  // pointers would still compile and exchange the folders.
  static const codec::Record<P> r{
      "AgentDeleteParams",
      joined_fields<P>({
          {codec::required("id", &P::id)},
          write_folder_fields<feature::agent::AgentFolderKeys>(&P::workspace_root, &P::agents_dir),
      })};
  return r;
}

infra::Result<Deleted> AgentDeleteCommand::run(AgentDeleteParams p,
                                               const feature::AppContext&,
                                               const CallContext&) const {
  CORVANE_ASSIGN_OR_RETURN(bool deleted, feature::agent::delete_agent(
                                             p.id, p.workspace_root, p.agents_dir));
  return one_member<"deleted">(deleted);
}

}  // namespace rpc::commands::agent

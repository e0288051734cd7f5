/*
 * Answers agent.list: the inherited folder parameters go to the store, and list_result pages what
 * comes back.
 */
#include "rpc/commands/agent/list.h"

#include "rpc/commands/list_result.h"

namespace rpc::commands::agent {

namespace codec = infra::codec;

const codec::Record<AgentListParams>& AgentListParams::record() {
  using P = AgentListParams;
  // Both paging fields are optional, so a request may carry neither and still decode.
  static const codec::Record<P> r{
      "AgentListParams",
      joined_fields<P>({
          catalog_folder_fields<P>(),
          {codec::optional("limit", &P::limit), codec::optional("cursor", &P::cursor)},
      })};
  return r;
}

infra::Result<AgentsPage> AgentListCommand::run(AgentListParams p,
                                                const feature::AppContext&,
                                                const CallContext&) const {
  // Paging happens after the store has listed the agents, so a small limit does not shorten that
  // work.
  return list_result<"agents">(feature::agent::list_agents(p.store_params()), p.limit,
                               p.cursor);
}

}  // namespace rpc::commands::agent

/*
 * Answers agent.get with one store lookup, over folder fields and store parameters that agent.list
 * shares.
 */
#include "rpc/commands/agent/get.h"

namespace rpc::commands::agent {
namespace codec = infra::codec;

const codec::Record<AgentGetParams>& AgentGetParams::record() {
  using P = AgentGetParams;
  // Joins the command's own id to the shared folder fields, so a change to those reaches this
  // request as well.
  static const codec::Record<P> r{
      "AgentGetParams",
      joined_fields<P>({{codec::required("id", &P::id)}, catalog_folder_fields<P>()})};
  return r;
}

infra::Result<std::optional<feature::agent::AgentDefinition>> AgentGetCommand::run(AgentGetParams p,
                                                                                   const feature::AppContext&,
                                                                                   const CallContext&) const {
  CORVANE_ASSIGN_OR_RETURN(auto agent, feature::agent::get_agent(p.id, p.store_params()));
  return agent;
}

}  // namespace rpc::commands::agent

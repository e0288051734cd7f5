/*
 * Answers with the part of the stored graph around a target. The record maps the request onto
 * target and depth, and run makes a single query with them against the database and returns the
 * subgraph unchanged.
 */
#include "rpc/commands/graph/query_subgraph.h"

#include "feature/app_context.h"
#include "feature/graph/workspace_graph.h"

namespace rpc::commands::graph {

namespace codec = infra::codec;

// The array form needs both elements, depth included (null for the default).
const codec::Record<QueryParams>& QueryParams::record() {
  static const codec::Record<QueryParams> r{"QueryParams", {
      codec::required("target", &QueryParams::target),
      codec::optional("depth", &QueryParams::depth),
  }, codec::Positional::complete};
  return r;
}

infra::Result<feature::graph::CodeGraph> GraphQuerySubgraphCommand::run(QueryParams p,
                                                                        const feature::AppContext& context,
                                                                        const CallContext&) const {
  // depth is passed on as an optional, so a missing depth stays distinct from 0 and no default is
  // filled in here.
  CORVANE_ASSIGN_OR_RETURN(auto subgraph,
                           feature::graph::query_stored_subgraph(context.database(), p.target, p.depth));
  return subgraph;
}

}  // namespace rpc::commands::graph

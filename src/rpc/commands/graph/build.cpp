/*
 * Serves a graph build request: the record describes its single field, and run decodes that field
 * into a path and passes it with the database and the parse pool to the builder, whose summary is
 * the result.
 */
#include "rpc/commands/graph/build.h"

#include "feature/app_context.h"
#include "feature/graph/workspace_graph.h"
#include "infra/codec/paths.h"

namespace rpc::commands::graph {

namespace codec = infra::codec;

const codec::Record<BuildParams>& BuildParams::record() {
  static const codec::Record<BuildParams> r{"BuildParams", {
      codec::path_field(codec::required("workspace_root", &BuildParams::workspace_root), codec::kNotADirectory),
  }};
  return r;
}

infra::Result<feature::graph::BuildSummary> GraphBuildCommand::run(BuildParams p,
                                                                   const feature::AppContext& context,
                                                                   const CallContext&) const {
  // A failed build leaves run here with its own error, so the return below sees only a finished
  // summary.
  CORVANE_ASSIGN_OR_RETURN(auto summary,
                           feature::graph::build_workspace_graph(context.database(), context.parse_pool(),
                                                                 codec::decode_path(p.workspace_root)));
  return summary;
}

}  // namespace rpc::commands::graph

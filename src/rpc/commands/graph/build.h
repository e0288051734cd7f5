#pragma once
// graph.build: scans a workspace into a code graph and stores it in place of the stored one.

#include <string>

#include "feature/graph/workspace_graph.h"
#include "infra/codec/record_fwd.h"
#include "rpc/commands/params_command.h"

namespace rpc::commands::graph {

struct BuildParams {
  std::string workspace_root;  // used as a path unchanged (relative to the working folder)

  static const infra::codec::Record<BuildParams>& record();
};

class GraphBuildCommand final : public ParamsCommand<BuildParams, feature::graph::BuildSummary> {
 public:
  std::string_view method() const override { return "graph.build"; }

 protected:
  infra::Result<feature::graph::BuildSummary> run(BuildParams p, const feature::AppContext& context,
                                                  const CallContext& call) const override;
};

}  // namespace rpc::commands::graph

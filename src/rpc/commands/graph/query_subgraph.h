#pragma once
// graph.query_subgraph: the neighbourhood of a target in the stored code graph.

#include <cstdint>
#include <optional>
#include <string>

#include "feature/graph/model.h"
#include "infra/codec/record_fwd.h"
#include "rpc/commands/params_command.h"

namespace rpc::commands::graph {

struct QueryParams {
  std::string target;
  std::optional<std::uint32_t> depth;  // absent or null: 2; above 5 counts as 5

  static const infra::codec::Record<QueryParams>& record();
};

class GraphQuerySubgraphCommand final : public ParamsCommand<QueryParams, feature::graph::CodeGraph> {
 public:
  std::string_view method() const override { return "graph.query_subgraph"; }

 protected:
  infra::Result<feature::graph::CodeGraph> run(QueryParams p, const feature::AppContext& context,
                                               const CallContext& call) const override;
};

}  // namespace rpc::commands::graph

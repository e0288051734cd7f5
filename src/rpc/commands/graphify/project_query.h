/*
 * Declares the command and the parameters it takes. A request is first decoded into the parameter
 * struct by way of its record, then given to run, whose typed answers make up the result.
 */
#pragma once
// graphify.project.query: questions about a project's stored graph.

#include <string>
#include <vector>

#include "feature/project_graph/project_graph.h"
#include "infra/codec/record_fwd.h"
#include "rpc/commands/params_command.h"

namespace rpc::commands::graphify {

// The fields arrive as dataRoot, projectName and questions; all three are required, and a request
// without one of them does not reach run.
struct GraphifyProjectQueryParams {
  std::string data_root;
  std::string project_name;
  std::vector<std::string> questions;
  static const infra::codec::Record<GraphifyProjectQueryParams>& record();
};

// GraphifyProjectQueryParams -> {"projectName", "answers"}
class GraphifyProjectQueryCommand final
    : public ParamsCommand<GraphifyProjectQueryParams, feature::project_graph::ProjectGraphAnswers> {
 public:
  std::string_view method() const override { return "graphify.project.query"; }
  // The query may wait on an outside program, so it is placed on the elastic pool.
  Runs runs() const override { return Runs::elastic_pool; }  // graphify

 protected:
  infra::Result<feature::project_graph::ProjectGraphAnswers> run(GraphifyProjectQueryParams params,
                                                                 const feature::AppContext& context,
                                                                 const CallContext& call) const override;
};

}  // namespace rpc::commands::graphify

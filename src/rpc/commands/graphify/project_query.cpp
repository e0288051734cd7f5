/*
 * Puts a list of questions to a project's graph and returns the typed answers. The record checks
 * and maps the request fields, then run gathers what the query needs from the context into a small
 * services value and passes it on with the parameters and the request's cancel token.
 */
#include "rpc/commands/graphify/project_query.h"

#include "feature/app_context.h"
#include "feature/project_graph/project_graph.h"

namespace rpc::commands::graphify {

namespace codec = infra::codec;

const codec::Record<GraphifyProjectQueryParams>& GraphifyProjectQueryParams::record() {
  static const codec::Record<GraphifyProjectQueryParams> r{"GraphifyProjectQueryParams", {
      codec::path_field(codec::required("dataRoot", &GraphifyProjectQueryParams::data_root)),
      codec::required("projectName", &GraphifyProjectQueryParams::project_name),
      codec::nul_refused_as(codec::required("questions", &GraphifyProjectQueryParams::questions),
                            "question holds a NUL character"),
  }};
  return r;
}

infra::Result<feature::project_graph::ProjectGraphAnswers> GraphifyProjectQueryCommand::run(
    GraphifyProjectQueryParams p, const feature::AppContext& context, const CallContext& call) const {
  // Narrows the context to the supervisor, the extension root and the runtime probe limit. It is a
  // local of run, so it lasts through the query call but must not be kept beyond it.
  const feature::project_graph::GraphifyServices services{context.supervisor(), context.extension_root(),
                                                          context.limits().runtime_probe};
  // An error from the query returns from run at this point, so answers is always a successful
  // result below.
  CORVANE_ASSIGN_OR_RETURN(auto answers, feature::project_graph::query_project_graph(
                                             services, p.data_root, p.project_name, p.questions,
                                             call.cancel));
  return answers;
}

}  // namespace rpc::commands::graphify

/*
 * Holds the three graphify commands: a status check, a run with given arguments, and questions put
 * to a project's graph. The two that take parameters describe them in a record and receive them
 * decoded in run, while the status check has none and works from the context alone. Each one makes
 * a single call into the feature layer, passes an error on and encodes a success as JSON.
 */
#include "rpc/commands/graphify/graphify.h"

#include "feature/project_graph/project_graph.h"
#include "feature/runtime/graphify.h"

namespace rpc::commands::graphify {

namespace codec = infra::codec;
using infra::Result;
using nlohmann::json;

// The record is a local static, built on the first call and alive until the program ends, so
// callers may keep the reference.
const codec::Record<GraphifyRunParams>& GraphifyRunParams::record() {
  // A process argument ends at its first NUL, so an argument of "a", NUL, "b" would reach a
  // program as just "a"; such input is refused with its own message.
  static const codec::Record<GraphifyRunParams> r{"GraphifyRunParams", {
      codec::nul_refused_as(codec::required("args", &GraphifyRunParams::args),
                            "graphify argument holds a NUL character"),
      codec::path_field(codec::required("cwd", &GraphifyRunParams::cwd)),
      codec::optional("timeoutMs", &GraphifyRunParams::timeout_ms),
  }};
  return r;
}

const codec::Record<GraphifyProjectQueryParams>& GraphifyProjectQueryParams::record() {
  static const codec::Record<GraphifyProjectQueryParams> r{"GraphifyProjectQueryParams", {
      codec::path_field(codec::required("dataRoot", &GraphifyProjectQueryParams::data_root)),
      codec::required("projectName", &GraphifyProjectQueryParams::project_name),
      codec::nul_refused_as(codec::required("questions", &GraphifyProjectQueryParams::questions),
                            "question holds a NUL character"),
  }};
  return r;
}

// Overrides execute directly and leaves the raw JSON unnamed, so whatever parameters a caller
// sends are ignored.
Result<json> GraphifyStatusCommand::execute(const json&, const feature::AppContext& context,
                                            const CallContext&) const {
  CORVANE_ASSIGN_OR_RETURN(auto status, feature::runtime::graphify::graphify_status(context));
  return codec::encode_json(status);
}

Result<json> GraphifyRunCommand::run(GraphifyRunParams p, const feature::AppContext& context,
                                     const CallContext& call) const {
  // The request's cancel token goes along with the optional time limit, so the run can end when
  // the request does.
  CORVANE_ASSIGN_OR_RETURN(auto outcome, feature::runtime::graphify::run_graphify(
                                             context, p.args, p.cwd, p.timeout_ms, call.cancel));
  return codec::encode_json(outcome);
}

Result<json> GraphifyProjectQueryCommand::run(GraphifyProjectQueryParams p,
                                              const feature::AppContext& context,
                                              const CallContext& call) const {
  // Cancel is handed down here too, but unlike a run this request has no time limit field.
  CORVANE_ASSIGN_OR_RETURN(auto answers, feature::project_graph::query_project_graph(
                                             context, p.data_root, p.project_name, p.questions,
                                             call.cancel));
  return codec::encode_json(answers);
}

}  // namespace rpc::commands::graphify

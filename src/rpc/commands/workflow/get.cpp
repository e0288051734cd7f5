/*
 * Fetches one workflow definition by id, using the same folder params that the list command reads.
 */
#include "rpc/commands/workflow/get.h"

namespace rpc::commands::workflow {
namespace {

namespace codec = infra::codec;

}  // namespace

const codec::Record<WorkflowGetParams>& WorkflowGetParams::record() {
  static const codec::Record<WorkflowGetParams> r{
      "WorkflowGetParams",
      {
          codec::required("id", &WorkflowGetParams::id),
          codec::flatten(&WorkflowGetParams::list),
      }};
  return r;
}

infra::Result<std::optional<feature::workflow::definition::WorkflowDefinition>> WorkflowGetCommand::run(
    WorkflowGetParams decoded, const feature::AppContext&, const CallContext&) const {
  // Only an error returns early. An empty optional is a successful result and is passed on, so
  // callers must tell "not found" from a failure.
  CORVANE_ASSIGN_OR_RETURN(auto workflow,
                           feature::workflow::definition::get_workflow(decoded.id, decoded.list.store_params()));
  return workflow;
}

}  // namespace rpc::commands::workflow

/*
 * Looks up one workflow by id. The request is decoded into an id plus the params of the list
 * command, store_params turns those into the store's form, and the result of get_workflow is
 * encoded to JSON.
 */
#include "rpc/commands/workflow/workflow_get.h"

#include "rpc/commands/workflow/workflow_list.h"

namespace rpc::commands::workflow {
namespace {

namespace codec = infra::codec;

// The list's keys stand beside `id`, so this record reads from an object only.
struct WorkflowGetParams {
  std::string id;
  WorkflowListParams list;
  static const codec::Record<WorkflowGetParams>& record() {
    // flatten reads the list's fields from the same object as id, so the request has no nested
    // "list" key.
    static const codec::Record<WorkflowGetParams> r{
        "WorkflowGetParams",
        {
            codec::required("id", &WorkflowGetParams::id),
            codec::flatten(&WorkflowGetParams::list),
        }};
    return r;
  }
};

}  // namespace

infra::Result<nlohmann::json> WorkflowGetCommand::execute(const nlohmann::json& params,
                                                          const infra::AppContext&,
                                                          const CallContext&) const {
  CORVANE_ASSIGN_OR_RETURN(WorkflowGetParams decoded, codec::decode_json<WorkflowGetParams>(params));
  // Decoding comes first, so a request without an id ends before the store is asked.
  CORVANE_ASSIGN_OR_RETURN(auto workflow,
                           feature::workflow::get_workflow(decoded.id, store_params(decoded.list)));
  return codec::encode_json(workflow);
}

}  // namespace rpc::commands::workflow

/*
 * Lists target summaries for the request's folders; the command's run() is a thin wrapper over
 * list_targets().
 */
#include "rpc/commands/api_target/api_target_list.h"

#include "rpc/commands/list_result.h"

namespace rpc::commands::api_target {

// Returns a plain TargetList with no error channel; run() turns it into a successful Result by
// implicit conversion.
TargetList list_targets(const ApiTargetStoreInput& input) {
  return list_result<"targets">(feature::api_target::list_api_target_summaries(store_params(input)),
                                std::nullopt, std::nullopt);
}

infra::Result<TargetList> ApiTargetListCommand::run(ApiTargetStoreInput input,
                                                    const feature::AppContext&,
                                                    const CallContext&) const {
  return list_targets(input);
}

}  // namespace rpc::commands::api_target

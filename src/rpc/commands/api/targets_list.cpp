/*
 * Forwards to the list function that apiTarget.list also calls, so both methods build their rows
 * in one place.
 */
#include "rpc/commands/api/targets_list.h"

namespace rpc::commands::api {

infra::Result<TargetList> ApiTargetsListCommand::run(ApiTargetStoreInput input,
                                                     const feature::AppContext&,
                                                     const CallContext&) const {
  return api_target::list_targets(input);
}

}  // namespace rpc::commands::api

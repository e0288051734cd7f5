/*
 * Answers with the page list_targets() builds, ignoring the context and the call since the folders
 * come from the input.
 */
#include "rpc/commands/api_target/list.h"

namespace rpc::commands::api_target {

infra::Result<TargetList> ApiTargetListCommand::run(ApiTargetStoreInput input,
                                                    const feature::AppContext&,
                                                    const CallContext&) const {
  return list_targets(input);
}

}  // namespace rpc::commands::api_target

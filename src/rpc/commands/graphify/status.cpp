/*
 * Answers the status request by handing the context to the graphify status check and returning its
 * Result unchanged, error included.
 */
#include "rpc/commands/graphify/status.h"

namespace rpc::commands::graphify {

infra::Result<GraphifyStatus> GraphifyStatusCommand::run(const feature::AppContext& context,
                                                         const CallContext&) const {
  return feature::runtime::graphify::graphify_status(context);
}

}  // namespace rpc::commands::graphify

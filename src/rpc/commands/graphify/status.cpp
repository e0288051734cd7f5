#include "rpc/commands/graphify/status.h"

#include "feature/runtime/graphify.h"
#include "infra/codec/record.h"

namespace rpc::commands::graphify {

infra::Result<nlohmann::json> GraphifyStatusCommand::execute(const nlohmann::json&,
                                                             const feature::AppContext& context,
                                                             const CallContext&) const {
  CORVANE_ASSIGN_OR_RETURN(auto status, feature::runtime::graphify::graphify_status(context));
  return infra::codec::encode_json(status);
}

}  // namespace rpc::commands::graphify

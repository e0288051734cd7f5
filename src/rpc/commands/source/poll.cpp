#include "rpc/commands/source/poll.h"

#include "feature/app_context.h"
#include "feature/source/watches.h"
#include "infra/codec/record.h"

namespace rpc::commands::source {

infra::Result<nlohmann::json> SourcePollCommand::execute(const nlohmann::json&,
                                                         const feature::AppContext& context,
                                                         const CallContext&) const {
  return infra::codec::encode_json(
      feature::source::poll_source_events(*context.observer, context.database));
}

}  // namespace rpc::commands::source

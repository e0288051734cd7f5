/*
 * Returns the events that the source feature polls from the context's observer, handing it the
 * shared database for the work tied to a poll.
 */
#include "rpc/commands/source/poll.h"

#include "feature/app_context.h"
#include "feature/source/watches.h"

namespace rpc::commands::source {

infra::Result<SourceEvents> SourcePollCommand::run(const feature::AppContext& context,
                                                   const CallContext&) const {
  return feature::source::poll_source_events(context.observer(), context.shared_database());
}

}  // namespace rpc::commands::source

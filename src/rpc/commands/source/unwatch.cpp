/*
 * Passes the request's id to the context's observer to end that watch, then answers with the same
 * id.
 */
#include "rpc/commands/source/unwatch.h"

#include "feature/app_context.h"
#include "infra/watch/observer.h"
#include "rpc/commands/results.h"

namespace rpc::commands::source {

namespace codec = infra::codec;

const codec::Record<UnwatchParams>& UnwatchParams::record() {
  static const codec::Record<UnwatchParams> r{"UnwatchParams",
                                              {codec::required("id", &UnwatchParams::id)}};
  return r;
}

infra::Result<Unwatched> SourceUnwatchCommand::run(UnwatchParams p,
                                                   const feature::AppContext& context,
                                                   const CallContext&) const {
  // A failed unwatch returns its error here, so the answer below is built only on success. The id
  // must stay intact until this call is done, because the next line moves it out.
  CORVANE_RETURN_IF_ERROR(context.observer().unwatch(p.id));
  return one_member<"unwatched">(std::move(p.id));
}

}  // namespace rpc::commands::source

/*
 * Starts, stops and polls file watches on the observer held by the context. Watch and unwatch
 * decode their params, act on the observer and then echo the id; poll reads no params and encodes
 * the events it gets. The id given to watch is the one to give to unwatch later.
 */
#include "rpc/commands/source/source.h"

#include "feature/app_context.h"
#include "feature/source/watches.h"
#include "infra/observer.h"
#include "rpc/commands/results.h"

namespace rpc::commands::source {

namespace codec = infra::codec;
using infra::Result;
using nlohmann::json;

const codec::Record<WatchParams>& WatchParams::record() {
  static const codec::Record<WatchParams> r{"WatchParams", {
      codec::required("id", &WatchParams::id),
      codec::path_field(codec::required("path", &WatchParams::path), codec::kPathDoesNotExist),
      // Absent: every path; null is no list of patterns.
      codec::null_refused(codec::defaulted("patterns", &WatchParams::patterns)),
  }};
  return r;
}

const codec::Record<UnwatchParams>& UnwatchParams::record() {
  static const codec::Record<UnwatchParams> r{"UnwatchParams",
                                              {codec::required("id", &UnwatchParams::id)}};
  return r;
}

Result<json> SourceWatchCommand::run(WatchParams p, const feature::AppContext& context,
                                     const CallContext&) const {
  // p.id is passed without a move because the answer below still needs it; the patterns are not
  // used again, so they are moved.
  CORVANE_RETURN_IF_ERROR(
      feature::source::watch_source(*context.observer, p.id, p.path, std::move(p.patterns)));
  // Reached only when the watch was set up: {"id": "a", "path": "/p"} then gives {"watching":
  // "a"}, with an empty pattern list.
  return one_member<"watching">(std::move(p.id));
}

Result<json> SourceUnwatchCommand::run(UnwatchParams p, const feature::AppContext& context,
                                       const CallContext&) const {
  // An error from the observer is returned before the id is moved into the answer.
  CORVANE_RETURN_IF_ERROR(context.observer->unwatch(p.id));
  return one_member<"unwatched">(std::move(p.id));
}

Result<json> SourcePollCommand::execute(const json&, const feature::AppContext& context,
                                        const CallContext&) const {
  // The observer is dereferenced, so it must be set, while the database handle is passed on as it
  // is.
  return codec::encode_json(feature::source::poll_source_events(*context.observer, context.database));
}

}  // namespace rpc::commands::source

/*
 * Registers a watch on the context's observer under an id the caller picks, then answers with that
 * id.
 */
#include "rpc/commands/source/watch.h"

#include "feature/app_context.h"
#include "feature/source/watches.h"
#include "rpc/commands/results.h"

namespace rpc::commands::source {

namespace codec = infra::codec;

const codec::Record<WatchParams>& WatchParams::record() {
  // Built on the first call and kept for the life of the process, so the returned reference stays
  // valid.
  static const codec::Record<WatchParams> r{"WatchParams", {
      codec::required("id", &WatchParams::id),
      codec::path_field(codec::required("path", &WatchParams::path), codec::kPathDoesNotExist),
      // Absent: every path; null is no list of patterns.
      codec::null_refused(codec::defaulted("patterns", &WatchParams::patterns)),
  }};
  return r;
}

infra::Result<Watching> SourceWatchCommand::run(WatchParams p, const feature::AppContext& context,
                                                const CallContext&) const {
  // The patterns are moved because nothing reads them afterwards; the id is not, since the answer
  // still needs it. An error returns before any answer is made.
  CORVANE_RETURN_IF_ERROR(
      feature::source::watch_source(context.observer(), p.id, p.path, std::move(p.patterns)));
  return one_member<"watching">(std::move(p.id));
}

}  // namespace rpc::commands::source

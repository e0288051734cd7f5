/*
 * Starts the worktree watch on the context's observer for one repository root and answers with the
 * watch's fixed id.
 */
#include "rpc/commands/worktree/watch.h"

#include "feature/app_context.h"
#include "feature/worktree/worktree.h"
#include "rpc/commands/results.h"

namespace rpc::commands::worktree {

namespace codec = infra::codec;

const codec::Record<WatchParams>& WatchParams::record() {
  static const codec::Record<WatchParams> r{"WatchParams", {
      codec::path_field(codec::required("repo_root", &WatchParams::repo_root),
                        feature::worktree::kGitNotFoundUnder),
  }};
  return r;
}

infra::Result<Watching> WorktreeWatchCommand::run(WatchParams p,
                                                  const feature::AppContext& context,
                                                  const CallContext&) const {
  CORVANE_RETURN_IF_ERROR(feature::worktree::watch_worktrees(context.observer(), p.repo_root));
  // The id is a constant and not made per call, so watching another repository answers the same
  // text; it is sent only once watch_worktrees has succeeded.
  return one_member<"watching">(std::string(feature::worktree::kWatchId));
}

}  // namespace rpc::commands::worktree

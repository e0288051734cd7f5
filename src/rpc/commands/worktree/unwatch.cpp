/*
 * Ends the worktree watch on the context's observer and answers with its fixed id; no outcome is
 * checked, so run has no error of its own.
 */
#include "rpc/commands/worktree/unwatch.h"

#include <string>

#include "feature/app_context.h"
#include "feature/worktree/worktree.h"
#include "rpc/commands/results.h"

namespace rpc::commands::worktree {

infra::Result<Unwatched> WorktreeUnwatchCommand::run(const feature::AppContext& context,
                                                     const CallContext&) const {
  feature::worktree::unwatch_worktrees(context.observer());
  return one_member<"unwatched">(std::string(feature::worktree::kWatchId));
}

}  // namespace rpc::commands::worktree

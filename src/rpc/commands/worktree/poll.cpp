/*
 * Answers whether worktrees changed by asking the context's observer and passing the plain bool
 * on, with no error path of its own.
 */
#include "rpc/commands/worktree/poll.h"

#include "feature/app_context.h"
#include "feature/worktree/worktree.h"
#include "rpc/commands/results.h"

namespace rpc::commands::worktree {

infra::Result<Changed> WorktreePollCommand::run(const feature::AppContext& context,
                                                const CallContext&) const {
  return one_member<"changed">(feature::worktree::worktrees_changed(context.observer()));
}

}  // namespace rpc::commands::worktree

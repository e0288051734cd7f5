/*
 * Removes a git worktree through the context's supervisor and answers with the path that was
 * removed. Both paths are required by the record.
 */
#include "rpc/commands/worktree/remove.h"

#include "feature/app_context.h"
#include "feature/worktree/worktree.h"
#include "rpc/commands/results.h"

namespace rpc::commands::worktree {

namespace codec = infra::codec;

const codec::Record<RemoveParams>& RemoveParams::record() {
  static const codec::Record<RemoveParams> r{"RemoveParams", {
      codec::path_field(codec::required("repo_root", &RemoveParams::repo_root)),
      codec::path_field(codec::required("worktree_path", &RemoveParams::worktree_path)),
  }};
  return r;
}

infra::Result<Removed> WorktreeRemoveCommand::run(RemoveParams p,
                                                  const feature::AppContext& context,
                                                  const CallContext&) const {
  CORVANE_RETURN_IF_ERROR(
      feature::worktree::remove_worktree(context.supervisor(), p.repo_root, p.worktree_path));
  // The path is echoed as the request gave it, and moved only after remove_worktree has used it;
  // when removal fails, the error has already been returned above.
  return one_member<"removed">(std::move(p.worktree_path));
}

}  // namespace rpc::commands::worktree

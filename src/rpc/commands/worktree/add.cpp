/*
 * Adds a git worktree through the context's supervisor and answers with the path it was given. The
 * record maps the JSON keys to AddParams, which run takes by value.
 */
#include "rpc/commands/worktree/add.h"

#include "feature/app_context.h"
#include "feature/worktree/worktree.h"
#include "rpc/commands/results.h"

namespace rpc::commands::worktree {

namespace codec = infra::codec;

const codec::Record<AddParams>& AddParams::record() {
  static const codec::Record<AddParams> r{"AddParams", {
      codec::path_field(codec::required("repo_root", &AddParams::repo_root)),
      codec::path_field(codec::required("worktree_path", &AddParams::worktree_path)),
      codec::nul_refused_as(codec::optional("branch", &AddParams::branch), "branch holds a NUL character"),
  }};
  return r;
}

infra::Result<Added> WorktreeAddCommand::run(AddParams p, const feature::AppContext& context,
                                             const CallContext&) const {
  CORVANE_RETURN_IF_ERROR(
      feature::worktree::add_worktree(context.supervisor(), p.repo_root, p.worktree_path, p.branch));
  // Moving the path out is possible only now that add_worktree has read it; a failed add has
  // already returned its error above.
  return one_member<"added">(std::move(p.worktree_path));
}

}  // namespace rpc::commands::worktree

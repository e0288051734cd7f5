/*
 * Lists git worktrees through the context's supervisor and answers them as one array under a
 * single key.
 */
#include "rpc/commands/worktree/list.h"

#include <vector>

#include "feature/app_context.h"
#include "feature/worktree/parse.h"
#include "feature/worktree/worktree.h"
#include "rpc/commands/results.h"

namespace rpc::commands::worktree {

namespace codec = infra::codec;

const codec::Record<ListParams>& ListParams::record() {
  static const codec::Record<ListParams> r{"ListParams", {
      codec::path_field(codec::required("path", &ListParams::path)),
  }};
  return r;
}

infra::Result<Worktrees> WorktreeListCommand::run(ListParams p, const feature::AppContext& context,
                                                  const CallContext&) const {
  // A failed listing leaves run here with its error, so an empty array in the answer means that
  // the listing itself succeeded and held no entries.
  CORVANE_ASSIGN_OR_RETURN(std::vector<feature::worktree::WorktreeEntry> entries,
                           feature::worktree::list_worktrees(context.supervisor(), p.path));
  return one_member<"worktrees">(std::move(entries));
}

}  // namespace rpc::commands::worktree

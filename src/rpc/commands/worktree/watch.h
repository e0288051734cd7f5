#pragma once
// worktree.watch: one watch on a repository's .git entry that tells the host when worktrees,
// HEAD or refs change.

#include <string>

#include "infra/codec/record_fwd.h"
#include "rpc/commands/params_command.h"
#include "rpc/commands/results.h"

namespace rpc::commands::worktree {

struct WatchParams {
  std::string repo_root;
  static const infra::codec::Record<WatchParams>& record();
};

using Watching = OneMember<"watching", std::string>;

// WatchParams -> {"watching": "corvane-worktrees"}; replaces the previous worktree watch.
class WorktreeWatchCommand final : public ParamsCommand<WatchParams, Watching> {
 public:
  std::string_view method() const override { return "worktree.watch"; }

 protected:
  infra::Result<Watching> run(WatchParams params, const feature::AppContext& context,
                              const CallContext& call) const override;
};

}  // namespace rpc::commands::worktree

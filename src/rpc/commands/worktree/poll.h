#pragma once
// worktree.poll: whether the watched repository's worktrees, HEAD or refs changed.

#include "rpc/commands/record_command.h"
#include "rpc/commands/results.h"

namespace rpc::commands::worktree {

using Changed = OneMember<"changed", bool>;

// No params -> {"changed": bool}; drains the queue shared with source.poll.
class WorktreePollCommand final : public RecordCommand<Changed> {
 public:
  std::string_view method() const override { return "worktree.poll"; }

 protected:
  infra::Result<Changed> run(const feature::AppContext& context,
                             const CallContext& call) const override;
};

}  // namespace rpc::commands::worktree

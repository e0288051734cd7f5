#pragma once
// worktree.poll: whether the watched repository's worktrees, HEAD or refs changed.

#include "rpc/commands/command.h"

namespace rpc::commands::worktree {

// No params -> {"changed": bool}; drains the queue shared with source.poll.
class WorktreePollCommand final : public Command {
 public:
  std::string_view method() const override { return "worktree.poll"; }
  infra::Result<nlohmann::json> execute(const nlohmann::json& params,
                                        const feature::AppContext& context,
                                        const CallContext& call) const override;
};

}  // namespace rpc::commands::worktree

#pragma once
// worktree.unwatch: ends the worktree watch.

#include "rpc/commands/command.h"

namespace rpc::commands::worktree {

// No params -> {"unwatched": "corvane-worktrees"}, watched or not.
class WorktreeUnwatchCommand final : public Command {
 public:
  std::string_view method() const override { return "worktree.unwatch"; }
  infra::Result<nlohmann::json> execute(const nlohmann::json& params,
                                        const feature::AppContext& context,
                                        const CallContext& call) const override;
};

}  // namespace rpc::commands::worktree

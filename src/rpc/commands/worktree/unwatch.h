#pragma once
// worktree.unwatch: ends the worktree watch.

#include <string>

#include "rpc/commands/record_command.h"
#include "rpc/commands/results.h"

namespace rpc::commands::worktree {

using Unwatched = OneMember<"unwatched", std::string>;

// No params -> {"unwatched": "corvane-worktrees"}, watched or not.
class WorktreeUnwatchCommand final : public RecordCommand<Unwatched> {
 public:
  std::string_view method() const override { return "worktree.unwatch"; }

 protected:
  infra::Result<Unwatched> run(const feature::AppContext& context,
                               const CallContext& call) const override;
};

}  // namespace rpc::commands::worktree

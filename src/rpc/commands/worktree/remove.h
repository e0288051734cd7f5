/*
 * Declares the removal command: the record describes how RemoveParams is read, and run answers the
 * removed path or the error that stopped it.
 */
#pragma once
// worktree.remove: removes a git worktree from its repository.

#include <string>

#include "infra/codec/record_fwd.h"
#include "rpc/commands/params_command.h"
#include "rpc/commands/results.h"

namespace rpc::commands::worktree {

struct RemoveParams {
  std::string repo_root;
  // Doubles as the answer: run hands this same string back under "removed", so a caller can match
  // the answer to its request.
  std::string worktree_path;
  static const infra::codec::Record<RemoveParams>& record();
};

using Removed = OneMember<"removed", std::string>;

// RemoveParams -> {"removed": worktree_path}
class WorktreeRemoveCommand final : public ParamsCommand<RemoveParams, Removed> {
 public:
  std::string_view method() const override { return "worktree.remove"; }
  Runs runs() const override { return Runs::elastic_pool; }  // git

 protected:
  infra::Result<Removed> run(RemoveParams params, const feature::AppContext& context,
                             const CallContext& call) const override;
};

}  // namespace rpc::commands::worktree

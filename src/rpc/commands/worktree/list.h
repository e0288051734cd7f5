/*
 * Declares the listing command: the record describes how ListParams is read, and run turns that
 * struct into the entries answered under "worktrees".
 */
#pragma once
// worktree.list: the git worktrees of the repository at a path.

#include <string>
#include <vector>

#include "feature/worktree/parse.h"
#include "infra/codec/record_fwd.h"
#include "rpc/commands/params_command.h"
#include "rpc/commands/results.h"

namespace rpc::commands::worktree {

struct ListParams {
  std::string path;
  // Returned by reference to one shared constant object, so callers neither own it nor pay for
  // building it again on each request.
  static const infra::codec::Record<ListParams>& record();
};

using Worktrees = OneMember<"worktrees", std::vector<feature::worktree::WorktreeEntry>>;

// ListParams -> {"worktrees": [WorktreeEntry]}
class WorktreeListCommand final : public ParamsCommand<ListParams, Worktrees> {
 public:
  std::string_view method() const override { return "worktree.list"; }
  Runs runs() const override { return Runs::elastic_pool; }  // git

 protected:
  infra::Result<Worktrees> run(ListParams params, const feature::AppContext& context,
                               const CallContext& call) const override;
};

}  // namespace rpc::commands::worktree

#pragma once
// worktree.add: a new git worktree of a repository, on a branch when one is given.

#include <optional>
#include <string>

#include "infra/codec/record_fwd.h"
#include "rpc/commands/params_command.h"
#include "rpc/commands/results.h"

namespace rpc::commands::worktree {

struct AddParams {
  std::string repo_root;
  std::string worktree_path;
  std::optional<std::string> branch;
  static const infra::codec::Record<AddParams>& record();
};

using Added = OneMember<"added", std::string>;

// AddParams -> {"added": worktree_path}
class WorktreeAddCommand final : public ParamsCommand<AddParams, Added> {
 public:
  std::string_view method() const override { return "worktree.add"; }
  Runs runs() const override { return Runs::elastic_pool; }  // git

 protected:
  infra::Result<Added> run(AddParams params, const feature::AppContext& context,
                           const CallContext& call) const override;
};

}  // namespace rpc::commands::worktree

#pragma once
// worktree.list: the git worktrees of the repository at a path.

#include <string>

#include "infra/codec/record.h"
#include "rpc/commands/params_command.h"

namespace rpc::commands::worktree {

struct ListParams {
  std::string path;
  static const infra::codec::Record<ListParams>& record();
};

// ListParams -> {"worktrees": [WorktreeEntry]}
class WorktreeListCommand final : public ParamsCommand<ListParams> {
 public:
  std::string_view method() const override { return "worktree.list"; }
  bool waits_outside() const override { return true; }  // git

 protected:
  infra::Result<nlohmann::json> run(ListParams params, const feature::AppContext& context,
                                    const CallContext& call) const override;
};

}  // namespace rpc::commands::worktree

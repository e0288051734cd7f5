#pragma once
// The worktree.* commands: git worktrees of a repository, and one watch on its .git entry
// that tells the host when worktrees, HEAD or refs change.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "feature/worktree/parse.h"
#include "infra/codec/record.h"
#include "infra/result.h"
#include "rpc/commands/params_command.h"

namespace rpc::commands::worktree {

struct AddParams {
  std::string repo_root;
  std::string worktree_path;
  std::optional<std::string> branch;
  static const infra::codec::Record<AddParams>& record();
};

struct ListParams {
  std::string path;
  static const infra::codec::Record<ListParams>& record();
};

struct RemoveParams {
  std::string repo_root;
  std::string worktree_path;
  static const infra::codec::Record<RemoveParams>& record();
};

struct WatchParams {
  std::string repo_root;
  static const infra::codec::Record<WatchParams>& record();
};

#define CORVANE_WORKTREE_COMMAND(Type, name)                                            \
  class Type final : public Command {                                                   \
   public:                                                                              \
    std::string_view method() const override { return name; }                           \
    infra::Result<nlohmann::json> execute(const nlohmann::json& params,                 \
                                          const feature::AppContext& context,             \
                                          const CallContext& call) const override;      \
  };

// `runs_git`: the command waits for git, which runs to its end on the elastic pool.
#define CORVANE_WORKTREE_PARAMS_COMMAND(Type, name, Params, runs_git)                     \
  class Type final : public ParamsCommand<Params> {                                     \
   public:                                                                              \
    std::string_view method() const override { return name; }                           \
    bool waits_outside() const override { return runs_git; }                            \
                                                                                        \
   protected:                                                                           \
    infra::Result<nlohmann::json> run(Params params, const feature::AppContext& context,  \
                                      const CallContext& call) const override;          \
  };

// AddParams -> {"added": worktree_path}
CORVANE_WORKTREE_PARAMS_COMMAND(WorktreeAddCommand, "worktree.add", AddParams, true)
// ListParams -> {"worktrees": [WorktreeEntry]}
CORVANE_WORKTREE_PARAMS_COMMAND(WorktreeListCommand, "worktree.list", ListParams, true)
// RemoveParams -> {"removed": worktree_path}
CORVANE_WORKTREE_PARAMS_COMMAND(WorktreeRemoveCommand, "worktree.remove", RemoveParams, true)
// WatchParams -> {"watching": "corvane-worktrees"}; replaces the previous worktree watch.
CORVANE_WORKTREE_PARAMS_COMMAND(WorktreeWatchCommand, "worktree.watch", WatchParams, false)
// no params -> {"unwatched": "corvane-worktrees"}, watched or not.
CORVANE_WORKTREE_COMMAND(WorktreeUnwatchCommand, "worktree.unwatch")
// no params -> {"changed": bool}; drains the queue shared with source.poll.
CORVANE_WORKTREE_COMMAND(WorktreePollCommand, "worktree.poll")

#undef CORVANE_WORKTREE_COMMAND
#undef CORVANE_WORKTREE_PARAMS_COMMAND

}  // namespace rpc::commands::worktree

/*
 * Carries out the six worktree commands over feature::worktree and wraps each outcome as an object
 * with one key. Commands with parameters describe them in a record and receive a filled struct in
 * run, while unwatch and poll implement execute directly. Add, list and remove work through the
 * context's supervisor; watch, unwatch and poll share its observer, which is the state that links
 * those three calls.
 */
#include "rpc/commands/worktree/worktree.h"

#include "feature/app_context.h"
#include "feature/worktree/worktree.h"
#include "rpc/commands/results.h"

namespace rpc::commands::worktree {

namespace codec = infra::codec;
using feature::worktree::kGitNotFoundUnder;
using feature::worktree::kWatchId;
using feature::worktree::WorktreeEntry;
using infra::Result;
using nlohmann::json;

const codec::Record<AddParams>& AddParams::record() {
  // A function-local static is built on the first call, with thread-safe initialisation, and every
  // later call returns the same object.
  static const codec::Record<AddParams> r{"AddParams", {
      codec::path_field(codec::required("repo_root", &AddParams::repo_root)),
      codec::path_field(codec::required("worktree_path", &AddParams::worktree_path)),
      codec::optional("branch", &AddParams::branch),
  }};
  return r;
}

const codec::Record<ListParams>& ListParams::record() {
  static const codec::Record<ListParams> r{"ListParams", {
      codec::path_field(codec::required("path", &ListParams::path)),
  }};
  return r;
}

const codec::Record<RemoveParams>& RemoveParams::record() {
  static const codec::Record<RemoveParams> r{"RemoveParams", {
      codec::path_field(codec::required("repo_root", &RemoveParams::repo_root)),
      codec::path_field(codec::required("worktree_path", &RemoveParams::worktree_path)),
  }};
  return r;
}

const codec::Record<WatchParams>& WatchParams::record() {
  static const codec::Record<WatchParams> r{"WatchParams", {
      codec::path_field(codec::required("repo_root", &WatchParams::repo_root), kGitNotFoundUnder),
  }};
  return r;
}

Result<json> WorktreeAddCommand::run(AddParams p, const feature::AppContext& context,
                                     const CallContext&) const {
  CORVANE_RETURN_IF_ERROR(
      feature::worktree::add_worktree(*context.supervisor, p.repo_root, p.worktree_path, p.branch));
  // The order matters: add_worktree reads the path first, and only then is it moved into the
  // answer.
  return one_member<"added">(std::move(p.worktree_path));
}

Result<json> WorktreeListCommand::run(ListParams p, const feature::AppContext& context,
                                      const CallContext&) const {
  // On failure the macro returns the error from run, so entries exists only when the listing
  // succeeded.
  CORVANE_ASSIGN_OR_RETURN(std::vector<WorktreeEntry> entries,
                           feature::worktree::list_worktrees(*context.supervisor, p.path));
  return one_member<"worktrees">(std::move(entries));
}

Result<json> WorktreeRemoveCommand::run(RemoveParams p, const feature::AppContext& context,
                                        const CallContext&) const {
  CORVANE_RETURN_IF_ERROR(
      feature::worktree::remove_worktree(*context.supervisor, p.repo_root, p.worktree_path));
  return one_member<"removed">(std::move(p.worktree_path));
}

Result<json> WorktreeWatchCommand::run(WatchParams p, const feature::AppContext& context,
                                       const CallContext&) const {
  CORVANE_RETURN_IF_ERROR(feature::worktree::watch_worktrees(*context.observer, p.repo_root));
  return one_member<"watching">(std::string(kWatchId));
}

// The JSON parameter has no name because nothing in it is read, so whatever a caller sends there
// has no effect.
Result<json> WorktreeUnwatchCommand::execute(const json&, const feature::AppContext& context,
                                             const CallContext&) const {
  // No result is looked at, so the id is answered whatever the observer held before.
  feature::worktree::unwatch_worktrees(*context.observer);
  return one_member<"unwatched">(std::string(kWatchId));
}

Result<json> WorktreePollCommand::execute(const json&, const feature::AppContext& context,
                                          const CallContext&) const {
  return one_member<"changed">(feature::worktree::worktrees_changed(*context.observer));
}

}  // namespace rpc::commands::worktree

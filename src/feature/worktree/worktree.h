#pragma once
// Git worktrees of a repository through the git program, and the one watch on the
// repository's .git entry that tells the host when worktrees, HEAD or refs change.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "feature/worktree/parse.h"
#include "infra/result.h"

namespace infra {
namespace process { class ProcessSupervisor; }
namespace watch { class SourceObserver; }
}  // namespace infra

namespace feature::worktree {

inline constexpr std::string_view kWatchId = "corvane-worktrees";
inline constexpr std::string_view kGitNotFoundUnder = ".git not found under ";

// Runs git in `repo` with exactly `args` and waits for it without a time limit; returns its
// standard output. Fails with Internal "git spawn failed: {reason}" (a missing folder
// included) or "git failed: {standard error}".
infra::Result<std::string> run_git(const infra::process::ProcessSupervisor& supervisor,
                                   const std::string& repo, const std::vector<std::string>& args);

// The path and branch go after "--", so a value beginning with "-" is never an option.
infra::Status add_worktree(const infra::process::ProcessSupervisor& supervisor,
                           const std::string& repo, const std::string& worktree_path,
                           const std::optional<std::string>& branch);
infra::Result<std::vector<WorktreeEntry>> list_worktrees(
    const infra::process::ProcessSupervisor& supervisor, const std::string& repo);
infra::Status remove_worktree(const infra::process::ProcessSupervisor& supervisor,
                              const std::string& repo, const std::string& worktree_path);

// Replaces the worktree watch with one on "{repo_root}/.git"; InvalidParams ".git not found
// under {repo_root}" when nothing is there.
infra::Status watch_worktrees(infra::watch::SourceObserver& observer, const std::string& repo_root);

// Ends the worktree watch; true when there was one.
bool unwatch_worktrees(infra::watch::SourceObserver& observer);

// Drains the queue shared with the host's own watches (what it held is gone for them too) and
// tells whether any drained path matters to the worktree list (a report of lost changes does).
bool worktrees_changed(infra::watch::SourceObserver& observer);

// A changed path that matters to the worktree list: it holds "worktrees" or "/refs/", or
// ends with "HEAD".
bool is_worktree_related(std::string_view path);

}  // namespace feature::worktree

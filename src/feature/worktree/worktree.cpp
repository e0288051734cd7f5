/*
 * Lists, adds and removes worktrees by running git, and keeps one watch on the repository's .git.
 * The git operations all go through run_git, which turns a run that ends badly into an error; only
 * the list uses what git printed. The watch is separate: it is set and ended under one fixed id,
 * and worktrees_changed sorts the events it queued. Nothing is remembered here between calls, as
 * the state lives in the supervisor and the observer.
 */
#include "feature/worktree/worktree.h"

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "infra/bound.h"
#include "infra/codec/paths.h"
#include "infra/process/supervisor.h"
#include "infra/stop_link.h"
#include "infra/watch/observer.h"

namespace feature::worktree {

using infra::AppError;
using infra::Result;
using infra::Status;

namespace {

// What git prints here is a worktree list or a short message: far below this even for a
// repository with thousands of worktrees.
constexpr std::size_t kGitOutputCap = 16 * infra::kMiB;

}  // namespace

Result<std::string> run_git(const infra::process::ProcessSupervisor& supervisor,
                            const std::string& repo, const std::vector<std::string>& args) {
  // git runs to its end: no limit, no cancellation. A sidecar that dies sends it SIGTERM, on
  // which git removes its lock files.
  auto ran = supervisor.run_tracked("git", args, repo, {},
                                    infra::process::OutputKeep::result(kGitOutputCap),
                                    std::chrono::milliseconds::max(),
                                    infra::never_stops(), infra::process::ParentDeath::terminate);
  // The supervisor's own error is passed on unchanged; the checks below deal with how the process
  // itself ended.
  if (!ran.ok()) return std::move(ran).error();
  using End = infra::process::ProcessEnd;
  if (const auto* not_started = ran->end.as<End::NotStarted>()) {
    return AppError::internal("git spawn failed: " + not_started->reason);
  }
  // Output past the 16 MiB cap gets its own message, so that it is not reported as a git failure
  // with whatever standard error holds.
  if (ran->end.is<End::OutputOver>()) return AppError::internal(ran->end.message());
  if (!ran->end.success()) return AppError::internal("git failed: " + ran->stderr_text);
  return std::move(ran->stdout_text);
}

Status add_worktree(const infra::process::ProcessSupervisor& supervisor, const std::string& repo,
                    const std::string& worktree_path, const std::optional<std::string>& branch) {
  std::vector<std::string> args{"worktree", "add", "--", worktree_path};
  // Without a branch git goes by the last part of the path: for /w/hotfix it uses or creates a
  // branch named hotfix.
  if (branch) args.push_back(*branch);
  CORVANE_RETURN_IF_ERROR(run_git(supervisor, repo, args));
  return infra::ok_status();
}

Result<std::vector<WorktreeEntry>> list_worktrees(
    const infra::process::ProcessSupervisor& supervisor, const std::string& repo) {
  // The -z and the parser belong together: without it the fields end in newlines, and
  // parse_porcelain would take the whole text for a single field.
  CORVANE_ASSIGN_OR_RETURN(std::string out,
                           run_git(supervisor, repo, {"worktree", "list", "--porcelain", "-z"}));
  return parse::parse_porcelain(out);
}

Status remove_worktree(const infra::process::ProcessSupervisor& supervisor,
                       const std::string& repo, const std::string& worktree_path) {
  // No --force is given, so git refuses a worktree that is locked or holds modified or untracked
  // files, and the refusal comes back as the error.
  CORVANE_RETURN_IF_ERROR(run_git(supervisor, repo, {"worktree", "remove", "--", worktree_path}));
  return infra::ok_status();
}

Status watch_worktrees(infra::watch::SourceObserver& observer, const std::string& repo_root) {
  const std::string git_path = infra::codec::join_path(repo_root, ".git");
  std::error_code ec;
  // With the error code, a check that fails does not throw but counts as not found. The entry may
  // be a folder or, in a linked worktree, a file; both pass.
  if (!std::filesystem::exists(git_path, ec)) {
    return AppError::invalid_params(std::string(kGitNotFoundUnder) + repo_root);
  }
  // The fixed id means one watch at a time: a call for a second repository takes the watch away
  // from the first.
  return observer.replace(std::string(kWatchId), git_path, {});
}

bool unwatch_worktrees(infra::watch::SourceObserver& observer) {
  return observer.unwatch(std::string(kWatchId)).ok();
}

bool worktrees_changed(infra::watch::SourceObserver& observer) {
  // Polling empties the queue before anything is tested, so true stands for one or more changes,
  // and the next call sees only newer events.
  const std::vector<infra::watch::FileEvent> events = observer.poll_events();
  // Changes that were lost may have been worktree changes.
  return std::any_of(events.begin(), events.end(), [](const infra::watch::FileEvent& event) {
    return event.lost || is_worktree_related(event.path);
  });
}

bool is_worktree_related(std::string_view path) {
  // Plain text matching, with no look at the disk: /r/.git/worktrees/a/index and
  // /r/.git/refs/heads/x match, /r/.git/index does not. The ending also takes in names such as
  // ORIG_HEAD and FETCH_HEAD.
  return path.find("worktrees") != std::string_view::npos || path.ends_with("HEAD") ||
         path.find("/refs/") != std::string_view::npos;
}

}  // namespace feature::worktree

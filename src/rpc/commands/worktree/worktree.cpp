#include "rpc/commands/worktree/worktree.h"

#include <chrono>
#include <filesystem>

#include "feature/app_context.h"
#include "infra/codec/paths.h"
#include "infra/observer.h"
#include "infra/process/supervisor.h"

namespace rpc::commands::worktree {

namespace codec = infra::codec;
using infra::AppError;
using infra::Result;
using infra::Status;
using nlohmann::json;

namespace {

constexpr std::string_view kSpawnPrefix = "failed to spawn git: ";

}  // namespace

const codec::Record<AddParams>& AddParams::record() {
  static const codec::Record<AddParams> r{"AddParams", {
      codec::required("repo_root", &AddParams::repo_root),
      codec::required("worktree_path", &AddParams::worktree_path),
      codec::optional("branch", &AddParams::branch),
  }};
  return r;
}

const codec::Record<ListParams>& ListParams::record() {
  static const codec::Record<ListParams> r{"ListParams", {codec::required("path", &ListParams::path)}};
  return r;
}

const codec::Record<RemoveParams>& RemoveParams::record() {
  static const codec::Record<RemoveParams> r{"RemoveParams", {
      codec::required("repo_root", &RemoveParams::repo_root),
      codec::required("worktree_path", &RemoveParams::worktree_path),
  }};
  return r;
}

const codec::Record<WatchParams>& WatchParams::record() {
  static const codec::Record<WatchParams> r{"WatchParams",
                                            {codec::required("repo_root", &WatchParams::repo_root)}};
  return r;
}

const codec::Record<ListResult>& ListResult::record() {
  static const codec::Record<ListResult> r{"ListResult",
                                           {codec::required("worktrees", &ListResult::worktrees)}};
  return r;
}

const codec::Record<PollResult>& PollResult::record() {
  static const codec::Record<PollResult> r{"PollResult",
                                           {codec::required("changed", &PollResult::changed)}};
  return r;
}

Result<std::string> run_git(const infra::process::ProcessSupervisor& supervisor,
                            const std::string& repo, const std::vector<std::string>& args) {
  // git runs to its end: no limit, no cancellation.
  auto ran = supervisor.run_tracked("git", args, repo, {}, std::chrono::milliseconds::max());
  if (!ran.ok()) {
    const std::string& message = ran.error().message();
    if (message.starts_with(kSpawnPrefix)) {
      return AppError::internal("git spawn failed: " + message.substr(kSpawnPrefix.size()));
    }
    return std::move(ran).error();
  }
  if (!ran->success) return AppError::internal("git failed: " + ran->stderr_text);
  return std::move(ran->stdout_text);
}

Status add_worktree(const infra::process::ProcessSupervisor& supervisor, const std::string& repo,
                    const std::string& worktree_path, const std::optional<std::string>& branch) {
  std::vector<std::string> args{"worktree", "add", "--", worktree_path};
  if (branch) args.push_back(*branch);
  CORVANE_RETURN_IF_ERROR(run_git(supervisor, repo, args));
  return infra::ok_status();
}

Result<std::vector<WorktreeEntry>> list_worktrees(
    const infra::process::ProcessSupervisor& supervisor, const std::string& repo) {
  CORVANE_ASSIGN_OR_RETURN(std::string out,
                           run_git(supervisor, repo, {"worktree", "list", "--porcelain"}));
  return parse::parse_porcelain(out);
}

Status remove_worktree(const infra::process::ProcessSupervisor& supervisor,
                       const std::string& repo, const std::string& worktree_path) {
  CORVANE_RETURN_IF_ERROR(run_git(supervisor, repo, {"worktree", "remove", "--", worktree_path}));
  return infra::ok_status();
}

bool is_worktree_related(std::string_view path) {
  return path.find("worktrees") != std::string_view::npos || path.ends_with("HEAD") ||
         path.find("/refs/") != std::string_view::npos;
}

Result<json> WorktreeAddCommand::run(AddParams p, const feature::AppContext& context,
                                     const CallContext&) const {
  CORVANE_RETURN_IF_ERROR(add_worktree(*context.supervisor, p.repo_root, p.worktree_path, p.branch));
  return json{{"added", p.worktree_path}};
}

Result<json> WorktreeListCommand::run(ListParams p, const feature::AppContext& context,
                                      const CallContext&) const {
  CORVANE_ASSIGN_OR_RETURN(std::vector<WorktreeEntry> entries,
                           list_worktrees(*context.supervisor, p.path));
  return codec::encode_json(ListResult{std::move(entries)});
}

Result<json> WorktreeRemoveCommand::run(RemoveParams p, const feature::AppContext& context,
                                        const CallContext&) const {
  CORVANE_RETURN_IF_ERROR(remove_worktree(*context.supervisor, p.repo_root, p.worktree_path));
  return json{{"removed", p.worktree_path}};
}

Result<json> WorktreeWatchCommand::run(WatchParams p, const feature::AppContext& context,
                                       const CallContext&) const {
  const std::string git_path = codec::join_path(p.repo_root, ".git");
  std::error_code ec;
  if (!std::filesystem::exists(git_path, ec)) {
    return AppError::invalid_params(".git not found under " + p.repo_root);
  }
  CORVANE_RETURN_IF_ERROR(context.observer->replace(std::string(kWatchId), git_path, {}));
  return json{{"watching", kWatchId}};
}

Result<json> WorktreeUnwatchCommand::execute(const json&, const feature::AppContext& context,
                                             const CallContext&) const {
  (void)context.observer->unwatch(std::string(kWatchId));
  return json{{"unwatched", kWatchId}};
}

Result<json> WorktreePollCommand::execute(const json&, const feature::AppContext& context,
                                          const CallContext&) const {
  PollResult result;
  for (const infra::FileEvent& event : context.observer->poll_events()) {
    if (is_worktree_related(event.path)) result.changed = true;
  }
  return codec::encode_json(result);
}

}  // namespace rpc::commands::worktree

#include "infra/process/launch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "infra/codec/paths.h"

extern char** environ;

namespace infra::process {
namespace {

using fs::UniqueFd;

std::string reason_text(int err) { return std::strerror(err); }

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return AppError::internal(reason_text(errno));
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

Status open_null(Launch& launch, int target) {
  UniqueFd null(::open("/dev/null", (target == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC));
  if (!null.valid()) return AppError::internal(reason_text(errno));
  launch.request.stdio[target] = null.get();
  launch.child_ends.push_back(std::move(null));
  return ok_status();
}

Status connect(Launch& launch, Stdio how, int target, UniqueFd& parent_end) {
  switch (how) {
    case Stdio::inherit:
      // A stream the sidecar does not have is the null device for the child.
      if (::fcntl(target, F_GETFD) < 0) return open_null(launch, target);
      launch.request.stdio[target] = target;
      return ok_status();
    case Stdio::null:
      return open_null(launch, target);
    case Stdio::pipe: {
      CORVANE_ASSIGN_OR_RETURN(Pipe pipe, make_pipe());
      UniqueFd& mine = target == 0 ? pipe.write : pipe.read;
      UniqueFd& theirs = target == 0 ? pipe.read : pipe.write;
      launch.request.stdio[target] = theirs.get();
      set_nonblocking(mine.get());
      parent_end = std::move(mine);
      launch.child_ends.push_back(std::move(theirs));
      return ok_status();
    }
  }
  return ok_status();
}

}  // namespace

std::vector<std::string> build_environment(const EnvPairs& overlay) {
  std::vector<std::string> entries;
  std::unordered_map<std::string, std::size_t> index;
  auto put = [&](std::string name, std::string entry) {
    auto [it, inserted] = index.emplace(std::move(name), entries.size());
    if (inserted) {
      entries.push_back(std::move(entry));
    } else {
      entries[it->second] = std::move(entry);
    }
  };
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    put(std::string(entry.substr(0, entry.find('='))), std::string(entry));
  }
  for (const auto& [name, value] : overlay) put(name, name + "=" + value);
  return entries;
}

// A name without "/" is looked up on the child's search path, so an overlaid PATH applies.
Result<std::string> resolve_program(const std::string& program, const EnvPairs& overlay) {
  if (program.empty()) return AppError::internal(reason_text(ENOENT));
  if (program.find('/') != std::string::npos) return program;
  std::optional<std::string> search;
  for (const auto& [name, value] : overlay) {
    if (name == "PATH") search = value;
  }
  if (!search) {
    const char* inherited = std::getenv("PATH");
    search = inherited != nullptr ? inherited : "/usr/local/bin:/usr/bin:/bin";
  }
  // A relative entry (an empty one is ".") is looked up against the sidecar's own folder, and
  // the program found there is run by its absolute path: the child may start in another folder
  // (a repository), where the same relative name would run that folder's program instead.
  std::optional<std::string> here;
  int failure = ENOENT;
  std::string_view rest = *search;
  while (true) {
    auto colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    if (!dir.starts_with('/')) {
      if (!here) {
        std::error_code ec;
        here = std::filesystem::current_path(ec).native();
        if (ec) return AppError::internal(reason_text(ec.value()));
      }
      dir = dir.empty() || dir == "." ? *here : *here + "/" + dir;
    }
    std::string candidate = dir + "/" + program;
    struct stat st;
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      failure = EACCES;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return AppError::internal(reason_text(failure));
}

Result<Launch> prepare_launch(const ChildSpec& spec) {
  // A NUL would cut the text short on its way to the child, which would then run with
  // another program, argument or folder than the caller checked.
  bool cut = codec::holds_nul(spec.program) || (spec.cwd && codec::holds_nul(*spec.cwd)) ||
             std::any_of(spec.args.begin(), spec.args.end(),
                         [](const std::string& a) { return codec::holds_nul(a); }) ||
             std::any_of(spec.env.begin(), spec.env.end(), [](const auto& kv) {
               return codec::holds_nul(kv.first) || codec::holds_nul(kv.second);
             });
  if (cut) return AppError::internal(reason_text(EINVAL));
  auto resolved = resolve_program(spec.program, spec.env);
  if (!resolved.ok()) return resolved.error();

  Launch launch;
  launch.request.path = std::move(resolved).value();
  launch.request.argv.push_back(spec.program);
  launch.request.argv.insert(launch.request.argv.end(), spec.args.begin(), spec.args.end());
  launch.request.envp = build_environment(spec.env);
  launch.request.cwd = spec.cwd;
  launch.request.parent_death_signal = spec.on_parent_death == ParentDeath::terminate ? SIGTERM : SIGKILL;
  CORVANE_RETURN_IF_ERROR(connect(launch, spec.in, 0, launch.in));
  CORVANE_RETURN_IF_ERROR(connect(launch, spec.out, 1, launch.out));
  CORVANE_RETURN_IF_ERROR(connect(launch, spec.err, 2, launch.err));
  return launch;
}

}  // namespace infra::process

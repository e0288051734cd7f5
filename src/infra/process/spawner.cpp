#include "infra/process/spawner.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>
#include <thread>

#include "infra/fs/unique_fd.h"
#include "infra/log.h"
#include "infra/mutex.h"
#include "infra/process/spawner_process.h"
#include "infra/process/spawner_wire.h"

extern char** environ;

namespace infra::process {
namespace {

using fs::UniqueFd;

std::string system_reason(int err) { return std::strerror(err); }

int process_descriptor(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Whether the calling process's child `pid` has exited; it stays unreaped. One that is no child
// any more was reaped without a wait (SIGCHLD ignored by whoever started this process).
bool has_exited(pid_t pid) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
  return info.si_pid == pid;
}

// What an exec'd spawner finds in its environment: the pid of the sidecar that started it. Its
// socket is descriptor 3.
constexpr char kSpawnerOf[] = "CORVANE_SPAWNER_OF";
constexpr int kSpawnerFd = 3;

// --- The sidecar's end of the socket -------------------------------------------------------

class Link {
 public:
  static Link& instance() {
    static Link* const link = new Link();  // never destroyed: children are reaped until exit
    return *link;
  }

  Status attach(UniqueFd sock, pid_t spawner) EXCLUDES(mutex_) {
    {
      MutexLock lock(mutex_);
      if (sock_.valid() || generation_ != 0) return AppError::internal("a spawner was started already");
      sock_ = std::move(sock);
      spawner_ = spawner;
      owner_ = ::getpid();
      generation_ = 1;
      if (::getrlimit(RLIMIT_NOFILE, &children_limit_) != 0) children_limit_.rlim_cur = 0;
    }
    wake_ = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake_.valid()) return AppError::internal(system_reason(errno));
    try {
      watcher_ = std::thread([this] { watch(); });
    } catch (const std::system_error& e) {
      return AppError::internal(e.what());
    }
    watcher_of_ = ::getpid();
    std::atexit([] { instance().stop_watching(); });
    return ok_status();
  }

  // A start: sent to the spawner there is, or to a new one when it has gone.
  Result<Spawned> start(const wire::RequestHead& head, std::string_view rest, const int* fds) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    CORVANE_RETURN_IF_ERROR(usable());
    for (int attempt = 0;; ++attempt) {
      if (lost_ != 0) CORVANE_RETURN_IF_ERROR(start_again());
      bool sent = false;
      Result<wire::Reply> reply = exchange(head, rest, fds, 3, sent);
      if (reply.ok() && reply->error != 0) return AppError::internal(system_reason(reply->error));
      if (reply.ok()) return Spawned{reply->value, reply->program, generation_};
      // A start that the spawner never read goes to the next one; one it read may have begun.
      if (sent || attempt > 0) return std::move(reply).error();
    }
  }

  // A reap, by the spawner that started the child.
  Result<wire::Reply> reap(const wire::RequestHead& head, std::uint64_t generation) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    CORVANE_RETURN_IF_ERROR(usable());
    if (generation != generation_ || lost_ != 0) return gone();
    bool sent = false;
    return exchange(head, {}, nullptr, 0, sent);
  }

  // Whether the spawner of `generation` stands. One that died is seen to have died here before
  // anything of its children's end can be: the kernel marks it exited under the same lock under
  // which it signals their reapers, and a wait for it takes that lock.
  Status standing(std::uint64_t generation) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    CORVANE_RETURN_IF_ERROR(usable());
    if (generation == generation_ && lost_ == 0 && has_exited(spawner_)) lose(EPIPE);
    if (generation != generation_ || lost_ != 0) return gone();
    return ok_status();
  }

 private:
  Status usable() const REQUIRES(mutex_) {
    if (generation_ == 0) return AppError::internal("no spawner");
    if (::getpid() != owner_) return AppError::internal("a copy of the process cannot start children");
    return ok_status();
  }

  AppError gone() const REQUIRES(mutex_) { return AppError::internal(kSpawnerGone + system_reason(lost_reason_)); }

  // One request and its reply. A failure loses the spawner.
  Result<wire::Reply> exchange(const wire::RequestHead& head, std::string_view rest, const int* fds,
                               std::size_t nfds, bool& sent) REQUIRES(mutex_) {
    wire::Reply reply{};
    if (wire::send_all(sock_.get(), &head, sizeof head, rest, fds, nfds, &sent) &&
        wire::read_all(sock_.get(), &reply, sizeof reply)) {
      return reply;
    }
    lose(errno != 0 ? errno : EPIPE);
    return gone();
  }

  // The spawner has gone (`err` says how it was found): it is reaped, and the next start
  // starts another.
  void lose(int err) REQUIRES(mutex_) {
    lost_ = lost_reason_ = err;
    log::warn("the spawner has gone: the children it started are lost, the next start starts a new one",
              {{"reason", system_reason(lost_)}});
    end_spawner();
  }

  // Runs on a thread of its own until the process exits: a spawner that dies while no call is
  // in flight is reaped at once, not left a zombie until the next start. Each spawner is
  // watched through a process descriptor of its own, which stays readable once it has exited;
  // `wake_` tells of a spawner started again, and of the exit.
  void watch() EXCLUDES(mutex_) {
    std::uint64_t watched = 0;
    UniqueFd exited;
    pid_t pid = -1;
    while (!stopping_.load()) {
      {
        MutexLock lock(mutex_);
        if (!exited.valid() && spawner_ > 0 && generation_ != watched) {
          watched = generation_;
          pid = spawner_;
          // Not reaped yet: the pid is still this spawner's.
          exited = UniqueFd(process_descriptor(pid));
          if (!exited.valid()) {
            log::warn("cannot watch the spawner: one that dies is reaped at the next start",
                      {{"error", system_reason(errno)}});
          }
        }
      }
      pollfd ready[2] = {{wake_.get(), POLLIN, 0}, {exited.valid() ? exited.get() : -1, POLLIN, 0}};
      if (::poll(ready, 2, -1) < 0) continue;  // EINTR
      if (ready[0].revents != 0) {
        std::uint64_t count = 0;
        [[maybe_unused]] auto n = ::read(wake_.get(), &count, sizeof count);
      }
      if (ready[1].revents != 0) {
        MutexLock lock(mutex_);
        if (watched == generation_ && spawner_ == pid && lost_ == 0) lose(EPIPE);
        exited.reset();
      }
    }
  }

  // At the process's exit the watcher ends and is joined, so that nothing of its thread is left.
  // A copy of the process has no watcher.
  void stop_watching() {
    if (::getpid() != watcher_of_.load() || !watcher_.joinable()) return;
    stopping_ = true;
    wake_watcher();
    watcher_.join();
  }

  void wake_watcher() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_.get(), &one, sizeof one);
  }

  // The spawner whose socket failed is ended and reaped, not left a zombie: its reapers end
  // their children as it dies.
  void end_spawner() REQUIRES(mutex_) {
    sock_.reset();
    if (spawner_ <= 0) return;
    ::kill(spawner_, SIGKILL);
    while (::waitpid(spawner_, nullptr, 0) < 0 && errno == EINTR) {
    }
    spawner_ = -1;
  }

  // A new spawner in place of the one that has gone: this same binary, exec'd at once by a
  // child that shares this process's memory (safe beside other threads), which start_spawner
  // turns into the spawner. It gets no argument: nothing of the sidecar's command line.
  Status start_again() REQUIRES(mutex_) {
    end_spawner();
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return failed_again(errno);
    UniqueFd mine(pair[0]);
    UniqueFd theirs(pair[1]);
    if (theirs.get() == kSpawnerFd) {
      // dup2 onto itself would leave it close-on-exec.
      theirs = UniqueFd(::fcntl(theirs.get(), F_DUPFD_CLOEXEC, kSpawnerFd + 1));
      if (!theirs.valid()) return failed_again(errno);
    }
    std::string mark(kSpawnerOf);
    mark += '=';
    std::vector<std::string> entries;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
      if (!std::string_view(*e).starts_with(mark)) entries.emplace_back(*e);
    }
    entries.push_back(mark + std::to_string(::getpid()));
    std::vector<char*> envp;
    for (std::string& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    char name[] = "corvane-spawner";
    char* argv[] = {name, nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_adddup2(&actions, theirs.get(), kSpawnerFd);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int failed = ::posix_spawn(&pid, "/proc/self/exe", &actions, &attributes, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failed != 0) return failed_again(failed);
    sock_ = std::move(mine);
    spawner_ = pid;
    ++generation_;
    lost_ = 0;
    give_children_limit(pid);
    wake_watcher();
    log::info("started the spawner again", {{"pid", std::to_string(pid)}});
    return ok_status();
  }

  // The process raised its own limit of open descriptors after the first spawner was forked
  // (descriptor_limit.h): the new one, which inherited the raised limit, is given the first
  // one's, so that children start with the limit the process was started with. It forks
  // nothing before its first request.
  void give_children_limit(pid_t pid) REQUIRES(mutex_) {
    rlimit limit{};
    if (children_limit_.rlim_cur == 0 || ::prlimit(pid, RLIMIT_NOFILE, nullptr, &limit) != 0) return;
    const rlim_t wanted = std::min(children_limit_.rlim_cur, limit.rlim_max);
    if (limit.rlim_cur == wanted) return;
    limit.rlim_cur = wanted;
    if (::prlimit(pid, RLIMIT_NOFILE, &limit, nullptr) != 0) {
      log::warn("cannot give the spawner the children's limit of open descriptors",
                {{"error", system_reason(errno)}});
    }
  }

  AppError failed_again(int err) REQUIRES(mutex_) {
    lost_ = lost_reason_ = err;
    return gone();
  }

  Mutex mutex_;
  // The watcher's: set before it starts, and used by the thread that started it and by it.
  std::thread watcher_;
  UniqueFd wake_;
  std::atomic<pid_t> watcher_of_{-1};
  std::atomic<bool> stopping_{false};
  UniqueFd sock_ GUARDED_BY(mutex_);
  pid_t spawner_ GUARDED_BY(mutex_) = -1;
  pid_t owner_ GUARDED_BY(mutex_) = -1;
  // Counts the spawners started; 0 before the first.
  std::uint64_t generation_ GUARDED_BY(mutex_) = 0;
  // The errno of the failure that lost the current spawner; 0 while it answers.
  int lost_ GUARDED_BY(mutex_) = 0;
  // The errno of the last loss, for the children that went with an earlier spawner.
  int lost_reason_ GUARDED_BY(mutex_) = EPIPE;
  // The limit of open descriptors the first spawner was forked with (rlim_cur 0: unknown).
  rlimit children_limit_ GUARDED_BY(mutex_){};
};

std::size_t thread_count() {
  std::size_t count = 0;
  DIR* dir = ::opendir("/proc/self/task");
  if (dir == nullptr) return 1;
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(dir);
  return count;
}

// Whether this process was exec'd as a spawner again by the sidecar that is its parent.
bool execd_as_spawner() {
  const char* of = std::getenv(kSpawnerOf);
  if (of == nullptr) return false;
  const bool ours = std::to_string(::getppid()) == of && [] {
    struct stat st {};
    return ::fstat(kSpawnerFd, &st) == 0 && S_ISSOCK(st.st_mode);
  }();
  // Never handed on to anything this process starts.
  ::unsetenv(kSpawnerOf);
  return ours;
}

}  // namespace

bool spawner_gone(const AppError& error) {
  return error.kind() == ErrorKind::Internal && error.message().starts_with(kSpawnerGone);
}

Status start_spawner() {
  if (execd_as_spawner()) become_spawner(UniqueFd(kSpawnerFd));
  if (thread_count() > 1) return AppError::internal("the spawner must start before any thread");
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    return AppError::internal(system_reason(errno));
  }
  UniqueFd mine(pair[0]);
  UniqueFd theirs(pair[1]);
  pid_t pid = ::fork();
  if (pid < 0) return AppError::internal(system_reason(errno));
  if (pid == 0) {
    mine.release();  // the sidecar's end, closed with every other descriptor
    become_spawner(std::move(theirs));
  }
  return Link::instance().attach(std::move(mine), pid);
}

Result<Spawned> spawn(const SpawnRequest& request) {
  wire::SpawnHead head{request.parent_death_signal, static_cast<std::uint32_t>(request.argv.size()),
                 static_cast<std::uint32_t>(request.envp.size()), request.cwd ? 1u : 0u};
  std::string payload(reinterpret_cast<const char*>(&head), sizeof head);
  auto add = [&](const std::string& text) {
    payload.append(text);
    payload.push_back('\0');
  };
  add(request.path);
  if (request.cwd) add(*request.cwd);
  for (const auto& arg : request.argv) add(arg);
  for (const auto& entry : request.envp) add(entry);
  if (request.argv.empty()) return AppError::internal(system_reason(EINVAL));
  if (payload.size() > wire::kMaxSpawnBytes) return AppError::internal(system_reason(E2BIG));
  wire::RequestHead request_head{wire::Kind::spawn, 0, payload.size()};
  return Link::instance().start(request_head, payload, request.stdio);
}

Status spawner_standing(const Spawned& child) { return Link::instance().standing(child.generation); }

Result<int> reap(const Spawned& child) {
  const wire::RequestHead head{wire::Kind::reap, child.reaper, 0};
  CORVANE_ASSIGN_OR_RETURN(wire::Reply reply, Link::instance().reap(head, child.generation));
  if (reply.error != 0) return AppError::internal(system_reason(reply.error));
  return static_cast<int>(reply.value);
}

}  // namespace infra::process

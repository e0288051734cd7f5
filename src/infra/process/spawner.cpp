#include "infra/process/spawner.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "infra/fs/unique_fd.h"
#include "infra/log.h"
#include "infra/mutex.h"

namespace infra::process {
namespace {

using Clock = std::chrono::steady_clock;
using fs::UniqueFd;

std::string system_reason(int err) { return std::strerror(err); }

// --- What travels between the sidecar and the spawner --------------------------------------
//
// A request is a head and `size` bytes; a start carries the child's three standard streams as
// descriptors with its head. Every request has one reply.

enum class Kind : std::uint32_t { spawn = 1, reap = 2 };

struct RequestHead {
  Kind kind;
  std::int32_t pid;    // reap: the child
  std::uint64_t size;  // bytes that follow
};

// A start's fixed part; the texts follow, each ending in NUL: path, cwd (when has_cwd), the
// arguments, the environment.
struct SpawnHead {
  std::int32_t parent_death_signal;
  std::uint32_t argc;
  std::uint32_t envc;
  std::uint32_t has_cwd;
};

struct Reply {
  std::int32_t value;  // the pid, or the wait status
  std::int32_t error;  // errno; 0 on success
};

// Texts beyond this are refused before they are sent; exec refuses far less (E2BIG).
constexpr std::uint64_t kMaxSpawnBytes = 64u << 20;

// Writes all of `bytes` (with `fds` attached to the first part). False with errno set.
bool send_all(int sock, const void* head, std::size_t head_size, std::string_view rest, const int* fds,
              std::size_t nfds) {
  iovec parts[2] = {{const_cast<void*>(head), head_size},
                    {const_cast<char*>(rest.data()), rest.size()}};
  msghdr msg{};
  msg.msg_iov = parts;
  msg.msg_iovlen = rest.empty() ? 1 : 2;
  alignas(cmsghdr) char control[CMSG_SPACE(3 * sizeof(int))];
  if (nfds > 0) {
    msg.msg_control = control;
    msg.msg_controllen = CMSG_SPACE(nfds * sizeof(int));
    cmsghdr* cmsg = CMSG_FIRSTHDR(&msg);
    cmsg->cmsg_level = SOL_SOCKET;
    cmsg->cmsg_type = SCM_RIGHTS;
    cmsg->cmsg_len = CMSG_LEN(nfds * sizeof(int));
    std::memcpy(CMSG_DATA(cmsg), fds, nfds * sizeof(int));
  }
  std::size_t left = head_size + rest.size();
  while (left > 0) {
    ssize_t n = ::sendmsg(sock, &msg, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    left -= static_cast<std::size_t>(n);
    // The descriptors went with the first part; what is left is sent plain.
    msg.msg_control = nullptr;
    msg.msg_controllen = 0;
    while (n > 0 && msg.msg_iovlen > 0) {
      iovec& first = msg.msg_iov[0];
      std::size_t used = std::min(static_cast<std::size_t>(n), first.iov_len);
      first.iov_base = static_cast<char*>(first.iov_base) + used;
      first.iov_len -= used;
      n -= static_cast<ssize_t>(used);
      if (first.iov_len == 0) {
        ++msg.msg_iov;
        --msg.msg_iovlen;
      }
    }
  }
  return true;
}

// Reads exactly `size` bytes. False at the end of the stream (errno 0) or on an error.
bool read_all(int sock, void* out, std::size_t size) {
  char* at = static_cast<char*>(out);
  while (size > 0) {
    ssize_t n = ::recv(sock, at, size, 0);
    if (n == 0) {
      errno = 0;
      return false;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    at += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// --- The child, between fork and exec ------------------------------------------------------

// Everything a child needs between fork and exec, prepared beforehand: the child shares the
// spawner's memory until it calls exec, so it may only make system calls on these.
struct LaunchPlan {
  const char* path = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const char* cwd = nullptr;   // null: the spawner's own, the folder the process started in
  int stdio[3] = {-1, -1, -1};  // what becomes 0, 1 and 2
  int death_signal = SIGKILL;
  pid_t parent = -1;
  int error = 0;  // set by the child when a step fails; it then exits
};

// The child's code runs on a borrowed stack in the spawner's memory, which the sanitizers'
// bookkeeping must not touch: they stay out of these two functions (in the attribute's GNU
// spelling, which clang reads too).
[[noreturn]] __attribute__((no_sanitize("address", "undefined"))) void fail(LaunchPlan& plan, int err) {
  plan.error = err;
  ::_exit(127);
}

// Runs in the child, on a stack of its own, until exec replaces it.
__attribute__((no_sanitize("address", "undefined"))) int launch_child(void* arg) {
  LaunchPlan& plan = *static_cast<LaunchPlan*>(arg);
  // Handlers do not survive exec; SIGPIPE goes back to its default too: tools expect it.
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) != 0) continue;
    bool handled = (old.sa_flags & SA_SIGINFO) != 0 ||
                   (old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN);
    if (handled || sig == SIGPIPE) {
      struct sigaction dfl {};
      dfl.sa_handler = SIG_DFL;
      ::sigaction(sig, &dfl, nullptr);
    }
  }
  if (::setpgid(0, 0) != 0) fail(plan, errno);
  // What the child's own descendants leave behind stays in its tree while it runs.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  // Ends given for 0-2 that sit at 0-2 themselves are moved up first, so no dup2 below
  // overwrites one that another still needs.
  int from[3];
  for (int i = 0; i < 3; ++i) {
    from[i] = plan.stdio[i];
    if (from[i] >= 0 && from[i] < 3) {
      from[i] = ::fcntl(from[i], F_DUPFD_CLOEXEC, 3);
      if (from[i] < 0) fail(plan, errno);
    }
  }
  for (int i = 0; i < 3; ++i) {
    if (from[i] >= 0 && ::dup2(from[i], i) < 0) fail(plan, errno);
  }
  if (plan.cwd != nullptr && ::chdir(plan.cwd) != 0) fail(plan, errno);
  // The child keeps 0-2 alone: nothing of the spawner or the sidecar.
  if (::close_range(3, ~0U, 0) != 0) {
    // Kernels before 5.9 lack close_range.
    rlimit limit{};
    rlim_t last = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
    if (last > (1 << 20)) last = 1 << 20;
    for (rlim_t fd = 3; fd < last; ++fd) ::close(static_cast<int>(fd));
  }
  if (::prctl(PR_SET_PDEATHSIG, plan.death_signal) != 0) fail(plan, errno);
  // The spawner may have died before the signal was asked for; then none would ever come.
  if (::getppid() != plan.parent) ::_exit(127);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(plan.path, plan.argv, plan.envp);
  fail(plan, errno);
  return 127;
}

// --- The spawner's own loop ----------------------------------------------------------------

// The kernel's list of a process's children, opened once: each read from its start lists them
// anew, so a sweep after every reap costs one system call, not a walk of /proc.
class ChildList {
 public:
  explicit ChildList(pid_t self) {
    const std::string path = "/proc/self/task/" + std::to_string(self) + "/children";
    fd_ = UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  }

  // The pids of the children now; empty when /proc cannot say.
  std::vector<pid_t> read() {
    std::vector<pid_t> out;
    if (!fd_.valid()) return out;
    text_.clear();
    char buffer[4096];
    while (true) {
      ssize_t n = ::pread(fd_.get(), buffer, sizeof buffer, static_cast<off_t>(text_.size()));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      text_.append(buffer, static_cast<std::size_t>(n));
    }
    pid_t pid = 0;
    bool in_number = false;
    for (char c : text_) {
      if (c >= '0' && c <= '9') {
        pid = pid * 10 + (c - '0');
        in_number = true;
      } else if (in_number) {
        out.push_back(pid);
        pid = 0;
        in_number = false;
      }
    }
    if (in_number) out.push_back(pid);
    return out;
  }

 private:
  UniqueFd fd_;
  std::string text_;  // kept: its room is reused by the next read
};

// SIGKILL to a child of the spawner and, when it leads one, its group. An unreaped child's pid
// and group id are its own still.
void kill_with_group(pid_t pid) {
  ::kill(pid, SIGKILL);
  if (::getpgid(pid) == pid) ::kill(-pid, SIGKILL);
}

class Spawner {
 public:
  explicit Spawner(UniqueFd sock)
      : sock_(std::move(sock)), self_(::getpid()), children_(self_), stack_(new char[kStackBytes]) {}

  [[noreturn]] void run() {
    while (true) {
      pollfd ready{sock_.get(), POLLIN, 0};
      // While killed orphans die, the list is looked at again soon: their own children come
      // here only once they have died.
      int n = ::poll(&ready, 1, dying_.empty() ? -1 : 10);
      if (n < 0 && errno != EINTR) end_everything();
      if (n > 0 && !serve_one()) end_everything();
      if (sweep_ || !dying_.empty()) sweep();
    }
  }

 private:
  static constexpr std::size_t kStackBytes = 256 * 1024;
  // The whole end after the sidecar is gone stays within two seconds.
  static constexpr auto kEndLimit = std::chrono::milliseconds(1900);

  // One request and its reply; false once the sidecar is gone.
  bool serve_one() {
    RequestHead head{};
    int fds[3] = {-1, -1, -1};
    std::size_t nfds = 0;
    if (!read_head(head, fds, nfds)) return false;
    std::string payload;
    bool read_ok = true;
    if (head.size > kMaxSpawnBytes) {
      read_ok = false;
    } else if (head.size > 0) {
      payload.resize(head.size);
      read_ok = read_all(sock_.get(), payload.data(), payload.size());
    }
    Reply reply{};
    if (!read_ok) {
      for (std::size_t i = 0; i < nfds; ++i) ::close(fds[i]);
      return false;
    }
    if (head.kind == Kind::spawn) {
      reply = nfds == 3 ? start(payload, fds) : Reply{-1, EBADF};
      for (std::size_t i = 0; i < nfds; ++i) ::close(fds[i]);
    } else if (head.kind == Kind::reap) {
      reply = reap(head.pid);
    } else {
      reply = Reply{-1, EINVAL};
    }
    return send_all(sock_.get(), &reply, sizeof reply, {}, nullptr, 0);
  }

  bool read_head(RequestHead& head, int (&fds)[3], std::size_t& nfds) {
    alignas(cmsghdr) char control[CMSG_SPACE(3 * sizeof(int))];
    iovec part{&head, sizeof head};
    msghdr msg{};
    msg.msg_iov = &part;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n;
    do {
      n = ::recvmsg(sock_.get(), &msg, MSG_CMSG_CLOEXEC);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
      std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (std::size_t i = 0; i < count; ++i) {
        int fd;
        std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
        if (nfds < 3) {
          fds[nfds++] = fd;
        } else {
          ::close(fd);
        }
      }
    }
    if (static_cast<std::size_t>(n) < sizeof head) {
      return read_all(sock_.get(), reinterpret_cast<char*>(&head) + n, sizeof head - static_cast<std::size_t>(n));
    }
    return true;
  }

  Reply start(std::string& payload, const int (&fds)[3]) {
    SpawnHead spawn{};
    if (payload.size() < sizeof spawn) return {-1, EINVAL};
    std::memcpy(&spawn, payload.data(), sizeof spawn);
    // The texts, each ending in NUL, in the order they were written.
    std::vector<char*> texts;
    std::size_t at = sizeof spawn;
    while (at < payload.size()) {
      std::size_t end = payload.find('\0', at);
      if (end == std::string::npos) return {-1, EINVAL};
      texts.push_back(payload.data() + at);
      at = end + 1;
    }
    const std::size_t wanted = 1 + (spawn.has_cwd != 0 ? 1 : 0) + std::size_t{spawn.argc} + spawn.envc;
    if (texts.size() != wanted || spawn.argc == 0) return {-1, EINVAL};
    std::size_t next = 0;
    LaunchPlan plan;
    plan.path = texts[next++];
    if (spawn.has_cwd != 0) plan.cwd = texts[next++];
    std::vector<char*> argv(texts.begin() + static_cast<std::ptrdiff_t>(next),
                            texts.begin() + static_cast<std::ptrdiff_t>(next + spawn.argc));
    argv.push_back(nullptr);
    next += spawn.argc;
    std::vector<char*> envp(texts.begin() + static_cast<std::ptrdiff_t>(next), texts.end());
    envp.push_back(nullptr);
    plan.argv = argv.data();
    plan.envp = envp.data();
    for (int i = 0; i < 3; ++i) plan.stdio[i] = fds[i];
    plan.death_signal = spawn.parent_death_signal == SIGTERM ? SIGTERM : SIGKILL;
    plan.parent = self_;
    // The child borrows this process's memory and stops it until exec, as vfork does.
    char* top = stack_.get() + kStackBytes;
    top = reinterpret_cast<char*>(reinterpret_cast<std::uintptr_t>(top) & ~std::uintptr_t{15});
    pid_t pid = ::clone(launch_child, top, CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
    if (pid < 0) return {-1, errno};
    if (plan.error != 0) {
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      return {-1, plan.error};
    }
    live_.emplace(pid, plan.death_signal);
    return {pid, 0};
  }

  Reply reap(pid_t pid) {
    if (live_.erase(pid) == 0) return {-1, ECHILD};
    int status = 0;
    pid_t got;
    do {
      got = ::waitpid(pid, &status, 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return {-1, errno};
    sweep_ = true;
    return {status, 0};
  }

  // Kills every child that is not one the sidecar started: a process whose parent ended, given
  // to this subreaper once the child whose tree it was in had ended. Reaps those that died.
  void sweep() {
    sweep_ = false;
    bool reaped = true;
    while (reaped) {
      reaped = false;
      for (pid_t pid : children_.read()) {
        if (live_.count(pid) != 0 || !dying_.insert(pid).second) continue;
        kill_with_group(pid);
      }
      for (auto it = dying_.begin(); it != dying_.end();) {
        pid_t got = ::waitpid(*it, nullptr, WNOHANG);
        if (got == *it || (got < 0 && errno == ECHILD)) {
          it = dying_.erase(it);
          reaped = true;  // what it left came here as it died
        } else {
          ++it;
        }
      }
    }
  }

  bool exited(pid_t pid) const {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
  }

  // The sidecar is gone: every child ends, and everything it left, then the spawner.
  [[noreturn]] void end_everything() {
    const auto began = Clock::now();
    bool asked = false;
    for (const auto& [pid, signal] : live_) {
      ::kill(-pid, signal);
      asked = asked || signal == SIGTERM;
    }
    // Those that tidy up on SIGTERM get a moment for it.
    while (asked && Clock::now() - began < kSidecarGoneGrace) {
      asked = false;
      for (const auto& [pid, signal] : live_) asked = asked || (signal == SIGTERM && !exited(pid));
      if (asked) ::poll(nullptr, 0, 10);
    }
    // No child is reaped yet, so each group id is still its own.
    for (const auto& [pid, signal] : live_) ::kill(-pid, SIGKILL);
    // What the children leave comes here as they die, until nothing is left.
    while (Clock::now() - began < kEndLimit) {
      while (true) {
        pid_t got = ::waitpid(-1, nullptr, WNOHANG);
        if (got < 0 && errno == ECHILD) ::_exit(0);
        if (got <= 0) break;
      }
      for (pid_t pid : children_.read()) kill_with_group(pid);
      ::poll(nullptr, 0, 5);
    }
    ::_exit(0);
  }

  UniqueFd sock_;
  const pid_t self_;
  ChildList children_;
  std::unique_ptr<char[]> stack_;  // used by one child at a time, while the spawner waits
  std::unordered_map<pid_t, int> live_;  // started and not reaped: the signal it asked for
  std::unordered_set<pid_t> dying_;      // orphans killed, not reaped yet
  bool sweep_ = false;                   // a child was reaped: what it left may have come
};

// Makes the freshly forked process the spawner and never returns.
[[noreturn]] void become_spawner(UniqueFd sock) {
  ::setpgid(0, 0);
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  ::prctl(PR_SET_NAME, "corvane-spawner");
  // A termination signal sent to it alone must not end it before the sidecar: it ends when
  // the sidecar has gone. Children start with no signal blocked.
  sigset_t ends;
  sigemptyset(&ends);
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) sigaddset(&ends, sig);
  ::sigprocmask(SIG_BLOCK, &ends, nullptr);
  // Children must stay until reaped, whatever the sidecar inherited.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(SIGCHLD, &dfl, nullptr);
  // It holds nothing of the sidecar's: its streams go to the null device (the sidecar passes
  // its own with each child that inherits them), every other descriptor but the socket closes.
  int fd = sock.release();
  if (fd < 3) fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);  // the streams below take 0-2
  if (fd < 0) ::_exit(1);
  int null = ::open("/dev/null", O_RDWR);
  if (null >= 0) {
    for (int i = 0; i < 3; ++i) {
      if (null != i) ::dup2(null, i);
    }
    if (null > 2) ::close(null);
  }
  if (fd != 3) {
    if (::dup3(fd, 3, O_CLOEXEC) < 0) ::_exit(1);
    ::close(fd);
  }
  ::close_range(4, ~0U, 0);
  Spawner(UniqueFd(3)).run();
}

// --- The sidecar's end of the socket -------------------------------------------------------

class Link {
 public:
  static Link& instance() {
    static Link* const link = new Link();  // never destroyed: children are reaped until exit
    return *link;
  }

  Status attach(UniqueFd sock) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    if (sock_.valid()) return AppError::internal("a spawner was started already");
    sock_ = std::move(sock);
    owner_ = ::getpid();
    return ok_status();
  }

  // Sends one request and waits for its reply.
  Result<Reply> call(const RequestHead& head, std::string_view rest, const int* fds,
                     std::size_t nfds) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    if (!sock_.valid()) return AppError::internal("no spawner");
    if (::getpid() != owner_) return AppError::internal("a copy of the process cannot start children");
    if (lost_ != 0) return AppError::internal("spawner gone: " + system_reason(lost_));
    Reply reply{};
    if (!send_all(sock_.get(), &head, sizeof head, rest, fds, nfds) ||
        !read_all(sock_.get(), &reply, sizeof reply)) {
      lost_ = errno != 0 ? errno : EPIPE;
      log::warn("the spawner has gone: no child can start any more", {{"reason", system_reason(lost_)}});
      return AppError::internal("spawner gone: " + system_reason(lost_));
    }
    return reply;
  }

 private:
  Mutex mutex_;
  UniqueFd sock_ GUARDED_BY(mutex_);
  pid_t owner_ GUARDED_BY(mutex_) = -1;
  // The errno of the failure that lost the spawner.
  int lost_ GUARDED_BY(mutex_) = 0;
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

}  // namespace

Status start_spawner() {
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
  return Link::instance().attach(std::move(mine));
}

Result<pid_t> spawn(const SpawnRequest& request) {
  SpawnHead head{request.parent_death_signal, static_cast<std::uint32_t>(request.argv.size()),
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
  if (payload.size() > kMaxSpawnBytes) return AppError::internal(system_reason(E2BIG));
  RequestHead request_head{Kind::spawn, 0, payload.size()};
  CORVANE_ASSIGN_OR_RETURN(Reply reply, Link::instance().call(request_head, payload, request.stdio, 3));
  if (reply.error != 0) return AppError::internal(system_reason(reply.error));
  return static_cast<pid_t>(reply.value);
}

Result<int> reap(pid_t pid) {
  CORVANE_ASSIGN_OR_RETURN(Reply reply, Link::instance().call(RequestHead{Kind::reap, pid, 0}, {}, nullptr, 0));
  if (reply.error != 0) return AppError::internal(system_reason(reply.error));
  return static_cast<int>(reply.value);
}

}  // namespace infra::process

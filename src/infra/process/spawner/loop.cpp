#include "infra/process/spawner/loop.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "infra/process/grace.h"
#include "infra/process/spawner/children.h"
#include "infra/process/spawner/launch_plan.h"
#include "infra/process/spawner/reaper.h"
#include "infra/process/spawner/spawn_request.h"
#include "infra/process/spawner_wire.h"

namespace infra::process::spawner {
namespace {

using Clock = std::chrono::steady_clock;
using fs::UniqueFd;
using wire::Kind;
using wire::kMaxSpawnBytes;
using wire::read_all;
using wire::Reply;
using wire::RequestHead;
using wire::send_all;

// How long a reap waits for what its reaper left to die before it is answered.
constexpr auto kSettleLimit = std::chrono::milliseconds(1000);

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
      if (!dying_.empty()) sweep();
    }
  }

 private:
  static constexpr std::size_t kStackBytes = 256 * 1024;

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
      reply = nfds == 3 ? start(payload, fds) : Reply{-1, -1, EBADF};
      for (std::size_t i = 0; i < nfds; ++i) ::close(fds[i]);
    } else if (head.kind == Kind::reap) {
      reply = reap(head.pid);
    } else {
      reply = Reply{-1, -1, EINVAL};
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
    std::optional<SpawnRequest> request = read_spawn_request(payload);
    if (!request) return {-1, -1, EINVAL};
    LaunchPlan plan;
    plan.path = request->path;
    plan.cwd = request->cwd;
    plan.argv = request->argv.data();
    plan.envp = request->envp.data();
    for (int i = 0; i < 3; ++i) plan.stdio[i] = fds[i];
    plan.death_signal = request->death_signal;
    char* top = stack_.get() + kStackBytes;
    top = reinterpret_cast<char*>(reinterpret_cast<std::uintptr_t>(top) & ~std::uintptr_t{15});

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return {-1, -1, errno};
    UniqueFd told(report[0]);
    std::unique_ptr<char[]> stack(new char[kReaperStackBytes]);
    char* reaper_top = stack.get() + kReaperStackBytes;
    reaper_top = reinterpret_cast<char*>(reinterpret_cast<std::uintptr_t>(reaper_top) & ~std::uintptr_t{15});
    ReaperStart handed{&plan, top, report[1], self_};
    // The reaper runs in this memory beside the spawner; until it has reported, the spawner
    // only waits for it (see reaper_main).
    const pid_t reaper = ::clone(reaper_main, reaper_top, CLONE_VM | SIGCHLD, &handed);
    if (reaper < 0) {
      const int err = errno;
      ::close(report[1]);
      return {-1, -1, err};
    }
    ::close(report[1]);
    Started started{-1, 0};
    if (!read_all(told.get(), &started, sizeof started)) started = {-1, ECHILD};
    if (started.error != 0) {
      while (::waitpid(reaper, nullptr, 0) < 0 && errno == EINTR) {
      }
      return {-1, -1, started.error};
    }
    stacks_.emplace(reaper, std::move(stack));
    live_.emplace(reaper, plan.death_signal);
    return {reaper, started.program, 0};
  }

  Reply reap(pid_t pid) {
    if (live_.erase(pid) == 0) return {-1, -1, ECHILD};
    int status = 0;
    pid_t got;
    do {
      got = ::waitpid(pid, &status, 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return {-1, -1, errno};
    stacks_.erase(pid);  // the reaper has ended: nothing runs on it any more
    // What it left came here as it ended, killed: the reap is answered once that is gone too,
    // so a child that was waited for has ended whole. One that takes longer is left to the loop.
    const auto began = Clock::now();
    sweep();
    while (!dying_.empty() && Clock::now() - began < kSettleLimit) {
      ::poll(nullptr, 0, 1);
      sweep();
    }
    return {status, -1, 0};
  }

  // Kills every child that is not a reaper the sidecar holds: a process whose reaper was killed
  // before it, or what that process left. Reaps those that died.
  void sweep() {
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

  // The sidecar is gone: every child ends, and everything it left, then the spawner.
  [[noreturn]] void end_everything() {
    const auto began = Clock::now();
    bool asked = false;
    for (const auto& [pid, signal] : live_) {
      // A reaper passes SIGTERM on to its tree; SIGKILL ends it, and its program on its
      // parent-death signal.
      ::kill(pid, signal);
      asked = asked || signal == SIGTERM;
    }
    // Those that tidy up on SIGTERM get a moment for it.
    while (asked && Clock::now() - began < kSidecarGoneGrace) {
      asked = false;
      for (const auto& [pid, signal] : live_) asked = asked || (signal == SIGTERM && !exited(pid));
      if (asked) ::poll(nullptr, 0, 10);
    }
    for (const auto& [pid, signal] : live_) ::kill(pid, SIGKILL);
    // What the reapers leave comes here as they die, until nothing is left.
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
  std::unique_ptr<char[]> stack_;  // used by one program at a time, until its exec
  std::unordered_map<pid_t, int> live_;  // reapers started and not reaped: the signal it asked for
  std::unordered_map<pid_t, std::unique_ptr<char[]>> stacks_;  // each live reaper's stack
  std::unordered_set<pid_t> dying_;      // orphans killed, not reaped yet
};

}  // namespace

void serve(UniqueFd sock) { Spawner(std::move(sock)).run(); }

}  // namespace infra::process::spawner

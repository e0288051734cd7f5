#include "infra/process/spawner_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "infra/process/grace.h"
#include "infra/process/spawner_wire.h"

namespace infra::process {
namespace {

using Clock = std::chrono::steady_clock;
using fs::UniqueFd;
using wire::Kind;
using wire::kMaxSpawnBytes;
using wire::read_all;
using wire::Reply;
using wire::RequestHead;
using wire::send_all;
using wire::SpawnHead;

// --- The program, between fork and exec ---------------------------------------------------

// Everything a program needs between fork and exec, prepared beforehand: the program shares
// its reaper's memory until it calls exec, so it may only make system calls on these.
struct LaunchPlan {
  const char* path = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const char* cwd = nullptr;   // null: the spawner's own, the folder the process started in
  int stdio[3] = {-1, -1, -1};  // what becomes 0, 1 and 2
  int death_signal = SIGKILL;
  pid_t parent = -1;
  int error = 0;  // set by the program when a step fails; it then exits
};

// The program's code runs on a borrowed stack in its reaper's memory, which the sanitizers'
// bookkeeping must not touch: they stay out of these two functions (in the attribute's GNU
// spelling, which clang reads too).
[[noreturn]] __attribute__((no_sanitize("address", "undefined"))) void fail(LaunchPlan& plan, int err) {
  plan.error = err;
  ::_exit(127);
}

// Runs in the program, on a stack of its own, until exec replaces it. Every signal is blocked
// on entry (the reaper blocks them all), so no handler of the reaper's runs here.
__attribute__((no_sanitize("address", "undefined"))) int launch_program(void* arg) {
  LaunchPlan& plan = *static_cast<LaunchPlan*>(arg);
  // The program starts as it would outside: every signal at its default, whatever the sidecar
  // inherited (SIGHUP ignored under nohup, say) or the spawner and reaper changed.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
  }
  if (::setpgid(0, 0) != 0) fail(plan, errno);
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
  // The program keeps 0-2 alone: nothing of the spawner, its reaper or the sidecar.
  if (::close_range(3, ~0U, 0) != 0) {
    // Kernels before 5.9 lack close_range.
    rlimit limit{};
    rlim_t last = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
    if (last > (1 << 20)) last = 1 << 20;
    for (rlim_t fd = 3; fd < last; ++fd) ::close(static_cast<int>(fd));
  }
  if (::prctl(PR_SET_PDEATHSIG, plan.death_signal) != 0) fail(plan, errno);
  // The reaper may have died before the signal was asked for; then none would ever come.
  if (::getppid() != plan.parent) ::_exit(127);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(plan.path, plan.argv, plan.envp);
  fail(plan, errno);
  return 127;
}

// --- What the spawner and each reaper share -------------------------------------------------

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

// `sig` to a child of the calling process and, when it leads one, its group. An unreaped
// child's pid and group id are its own still.
void signal_with_group(pid_t pid, int sig) {
  ::kill(pid, sig);
  if (::getpgid(pid) == pid) ::kill(-pid, sig);
}

void kill_with_group(pid_t pid) { signal_with_group(pid, SIGKILL); }

// Whether the calling process's child `pid` has exited; it stays unreaped.
bool exited(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

// The whole end after the sidecar or the spawner is gone stays within two seconds.
constexpr auto kEndLimit = std::chrono::milliseconds(1900);
// How long a reap waits for what its reaper left to die before it is answered.
constexpr auto kSettleLimit = std::chrono::milliseconds(1000);

// --- A reaper: one per child, between the spawner and the program ---------------------------
//
// A reaper shares the spawner's memory (it is cloned, not forked: nothing is copied, so a start
// costs about what it did without it) and runs beside the spawner. So it leaves alone all that
// the spawner's thread owns: errno and the rest of its thread-local storage, the heap, the
// sanitizers' bookkeeping. Once it has told the spawner how the start went, it makes its system
// calls directly and keeps everything on its own stack, which the spawner frees once the
// reaper is reaped. Until then the spawner waits for its word and touches nothing.

#define CORVANE_REAPER_CODE __attribute__((no_sanitize("address", "undefined")))

// A system call made directly: the result, or -errno. errno is not touched. Every argument
// register is set, so a call that reads fewer than five gets zeros for the rest.
CORVANE_REAPER_CODE inline long sys(long number, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0) {
#if defined(__x86_64__)
  long result;
  register long r10 asm("r10") = d;
  register long r8 asm("r8") = e;
  asm volatile("syscall"
               : "=a"(result)
               : "a"(number), "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8)
               : "rcx", "r11", "memory");
  return result;
#elif defined(__aarch64__)
  register long x8 asm("x8") = number;
  register long x0 asm("x0") = a;
  register long x1 asm("x1") = b;
  register long x2 asm("x2") = c;
  register long x3 asm("x3") = d;
  register long x4 asm("x4") = e;
  asm volatile("svc 0" : "+r"(x0) : "r"(x8), "r"(x1), "r"(x2), "r"(x3), "r"(x4) : "memory");
  return x0;
#else
#error "the reaper makes its system calls directly: add this architecture's calling sequence"
#endif
}

// What a reaper tells the spawner once its program has started, or failed to.
struct Started {
  std::int32_t program;
  std::int32_t error;
};

// The signal a reaper gets when the spawner dies.
constexpr int kSpawnerGoneSignal = SIGUSR1;
constexpr long kSigsetBytes = 8;  // the kernel's signal set
constexpr std::size_t kReaperStackBytes = 64 * 1024;
constexpr int kMaxListed = 2048;  // children looked at per read of the list; the rest on the next

// What the spawner hands a reaper it clones; read before the reaper reports.
struct ReaperStart {
  LaunchPlan* plan = nullptr;
  char* program_stack = nullptr;  // top of the stack the program runs on until its exec
  int report = -1;
  pid_t spawner = -1;
};

// A reaper's own state, on its own stack; set field by field (the reaper runs no constructor).
struct ReaperState {
  pid_t self;
  pid_t program;
  int death_signal;
  int signals;   // signalfd
  int children;  // its /proc list of children
  bool program_exited;
  bool terminating;
  long term_until_ms;  // on the monotonic clock, once terminating
  pid_t listed[kMaxListed];
  char text[16384];
};

constexpr long kSidecarGoneGraceMs = kSidecarGoneGrace.count();
constexpr long kTermGraceMs = kTermGrace.count();
constexpr long kEndLimitMs = kEndLimit.count();
constexpr unsigned long signal_bit(int sig) { return 1UL << (sig - 1); }

CORVANE_REAPER_CODE long now_ms() {
  timespec at{0, 0};
  sys(SYS_clock_gettime, CLOCK_MONOTONIC, reinterpret_cast<long>(&at));
  return at.tv_sec * 1000 + at.tv_nsec / 1000000;
}

CORVANE_REAPER_CODE void sleep_ms(long ms) {
  timespec pause{0, ms * 1000000};
  sys(SYS_nanosleep, reinterpret_cast<long>(&pause), 0);
}

[[noreturn]] CORVANE_REAPER_CODE void reaper_exit(int code) {
  while (true) sys(SYS_exit_group, code);
}

// The reaper's children now (at most kMaxListed); their count.
CORVANE_REAPER_CODE int list_children(ReaperState& st) {
  long size = 0;
  while (size < static_cast<long>(sizeof st.text)) {
    long n = sys(SYS_pread64, st.children, reinterpret_cast<long>(st.text + size),
                 static_cast<long>(sizeof st.text) - size, size);
    if (n == -EINTR) continue;
    if (n <= 0) break;
    size += n;
  }
  int count = 0;
  pid_t pid = 0;
  bool in_number = false;
  for (long i = 0; i <= size && count < kMaxListed; ++i) {
    const char c = i < size ? st.text[i] : ' ';
    if (c >= '0' && c <= '9') {
      pid = pid * 10 + (c - '0');
      in_number = true;
    } else if (in_number) {
      st.listed[count++] = pid;
      pid = 0;
      in_number = false;
    }
  }
  return count;
}

CORVANE_REAPER_CODE void raw_signal_with_group(pid_t pid, int sig) {
  sys(SYS_kill, pid, sig);
  if (sys(SYS_getpgid, pid) == pid) sys(SYS_kill, -pid, sig);
}

// `sig` to the program, its group, and everything that came here, with their groups. The
// program is not reaped before the reaper ends, so its pid and group id stay its own.
CORVANE_REAPER_CODE void signal_tree(ReaperState& st, int sig) {
  sys(SYS_kill, st.program, sig);
  sys(SYS_kill, -st.program, sig);
  const int count = list_children(st);
  for (int i = 0; i < count; ++i) {
    if (st.listed[i] != st.program) raw_signal_with_group(st.listed[i], sig);
  }
}

// Reaps the children that have exited, but the program. True when any other is left.
CORVANE_REAPER_CODE bool reap_others(ReaperState& st) {
  bool left = false;
  const int count = list_children(st);
  for (int i = 0; i < count; ++i) {
    if (st.listed[i] == st.program) continue;
    if (sys(SYS_wait4, st.listed[i], 0, WNOHANG, 0) == 0) left = true;
  }
  return left;
}

CORVANE_REAPER_CODE bool program_has_exited(const ReaperState& st) {
  siginfo_t info;
  info.si_pid = 0;
  return sys(SYS_waitid, P_PID, st.program, reinterpret_cast<long>(&info), WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == st.program;
}

// The program has exited: what is left of its tree is killed (what it leaves in turn comes
// to the spawner, which kills it too), and the reaper ends as the program did.
[[noreturn]] CORVANE_REAPER_CODE void finish(ReaperState& st) {
  signal_tree(st, SIGKILL);
  int status = 0;
  while (sys(SYS_wait4, st.program, reinterpret_cast<long>(&status), 0, 0) == -EINTR) {
  }
  if (WIFEXITED(status)) reaper_exit(WEXITSTATUS(status));
  // Ended by a signal: so is the reaper, and only whether it was is read.
  sys(SYS_kill, st.self, SIGKILL);
  reaper_exit(128);
}

// The spawner has died, and nothing above is left to end this tree: the reaper ends it as the
// spawner would have, and waits for it, so nothing of it goes to init.
[[noreturn]] CORVANE_REAPER_CODE void end_on_spawner_gone(ReaperState& st) {
  const long began = now_ms();
  signal_tree(st, st.death_signal);
  while (st.death_signal == SIGTERM && !program_has_exited(st) && now_ms() - began < kSidecarGoneGraceMs) {
    sleep_ms(10);
  }
  bool program_reaped = false;
  while (now_ms() - began < kEndLimitMs) {
    if (!program_reaped) {
      sys(SYS_kill, -st.program, SIGKILL);
      sys(SYS_kill, st.program, SIGKILL);
    }
    const int count = list_children(st);
    for (int i = 0; i < count; ++i) {
      if (st.listed[i] != st.program) raw_signal_with_group(st.listed[i], SIGKILL);
    }
    while (true) {
      const long got = sys(SYS_wait4, -1, 0, WNOHANG, 0);
      if (got == -ECHILD) reaper_exit(0);
      if (got <= 0) break;
      program_reaped = program_reaped || got == st.program;
    }
    sleep_ms(5);
  }
  reaper_exit(0);
}

// Watches over the program until it has exited, then ends as it did.
[[noreturn]] CORVANE_REAPER_CODE void watch(ReaperState& st) {
  while (true) {
    pollfd ready;
    ready.fd = st.signals;
    ready.events = POLLIN;
    ready.revents = 0;
    timespec wait{0, 0};
    timespec* limit = nullptr;
    if (st.program_exited && st.terminating) {
      const long left = st.term_until_ms - now_ms();
      wait.tv_sec = left > 0 ? left / 1000 : 0;
      wait.tv_nsec = left > 0 ? (left % 1000) * 1000000 : 0;
      limit = &wait;
    }
    const long polled = sys(SYS_ppoll, reinterpret_cast<long>(&ready), 1, reinterpret_cast<long>(limit), 0,
                            kSigsetBytes);
    if (polled < 0 && polled != -EINTR) finish(st);
    signalfd_siginfo info;
    while (sys(SYS_read, st.signals, reinterpret_cast<long>(&info), sizeof info) ==
           static_cast<long>(sizeof info)) {
      if (info.ssi_signo == static_cast<std::uint32_t>(kSpawnerGoneSignal)) end_on_spawner_gone(st);
      if (info.ssi_signo == SIGTERM && !st.terminating) {
        st.terminating = true;
        st.term_until_ms = now_ms() + kTermGraceMs;
        signal_tree(st, SIGTERM);
      }
    }
    const bool others = reap_others(st);
    if (!st.program_exited) st.program_exited = program_has_exited(st);
    // Asked to end, the rest of the tree has the grace, also when the program ends first.
    if (st.program_exited && !(others && st.terminating && now_ms() < st.term_until_ms)) finish(st);
  }
}

// Writes the decimal digits of `value` at `at`; the end of what it wrote.
CORVANE_REAPER_CODE char* put_number(char* at, long value) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  while (n > 0) *at++ = digits[--n];
  return at;
}

CORVANE_REAPER_CODE void put_text(char*& at, const char* text) {
  while (*text != '\0') *at++ = *text++;
}

// Closes every descriptor from 3 on but `keep` (which is past 2).
CORVANE_REAPER_CODE void close_all_but(int keep) {
  const bool closed = (keep == 3 || sys(SYS_close_range, 3, keep - 1, 0) == 0) &&
                      sys(SYS_close_range, keep + 1, ~0U, 0) == 0;
  if (closed) return;
  for (long fd = 3; fd < 65536; ++fd) {  // kernels before 5.9
    if (fd != keep) sys(SYS_close, fd);
  }
}

// The reaper, just cloned by the spawner: starts the program, tells the spawner how that went,
// and watches over the program.
CORVANE_REAPER_CODE int reaper_main(void* arg) {
  ReaperStart& start = *static_cast<ReaperStart*>(arg);
  ReaperState st;
  st.program = -1;
  st.signals = st.children = -1;
  st.program_exited = st.terminating = false;
  st.term_until_ms = 0;
  const unsigned long all = ~0UL;
  sys(SYS_rt_sigprocmask, SIG_SETMASK, reinterpret_cast<long>(&all), 0, kSigsetBytes);
  static const char kName[] = "corvane-reaper";
  sys(SYS_prctl, PR_SET_NAME, reinterpret_cast<long>(kName));
  sys(SYS_prctl, PR_SET_CHILD_SUBREAPER, 1);
  sys(SYS_prctl, PR_SET_PDEATHSIG, kSpawnerGoneSignal);
  st.self = static_cast<pid_t>(sys(SYS_getpid));
  Started started{-1, 0};
  if (sys(SYS_getppid) != start.spawner) reaper_exit(127);  // the spawner is gone already
  LaunchPlan& plan = *start.plan;
  plan.parent = st.self;
  st.death_signal = plan.death_signal;
  // The program runs on the stack handed in while this reaper waits for its exec, and the
  // spawner for this reaper's word: nobody else runs in this memory meanwhile.
  const long program = ::clone(launch_program, start.program_stack, CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
  if (program < 0) {
    started.error = errno;
  } else if (plan.error != 0) {
    while (sys(SYS_wait4, program, 0, 0, 0) == -EINTR) {
    }
    started.error = plan.error;
  } else {
    started.program = static_cast<std::int32_t>(program);
  }
  st.program = static_cast<pid_t>(program);
  const int report = start.report;
  // Nothing of the spawner's stays open, from before the spawner (and so the sidecar) hears of
  // the start: not its socket, not the program's streams, of which the program holds the only
  // copies from then on. The sidecar reads its output to its end, and a program that closes
  // its input is a pipe without a reader at once, at the first write.
  close_all_but(report);
  // From here the spawner runs again beside this reaper: nothing of its memory is read any more.
  const bool told = sys(SYS_write, report, reinterpret_cast<long>(&started), sizeof started) ==
                    static_cast<long>(sizeof started);
  sys(SYS_close, report);
  if (started.error != 0) reaper_exit(0);
  // A spawner that did not hear of the program will not reap this reaper: the program goes.
  if (!told) sys(SYS_kill, program, SIGKILL);
  const unsigned long wanted = signal_bit(SIGCHLD) | signal_bit(SIGTERM) | signal_bit(kSpawnerGoneSignal);
  st.signals = static_cast<int>(sys(SYS_signalfd4, -1, reinterpret_cast<long>(&wanted), kSigsetBytes,
                                    SFD_CLOEXEC | SFD_NONBLOCK));
  char path[64];
  char* at = path;
  put_text(at, "/proc/self/task/");
  at = put_number(at, st.self);
  put_text(at, "/children");
  *at = '\0';
  st.children = static_cast<int>(sys(SYS_openat, AT_FDCWD, reinterpret_cast<long>(path), O_RDONLY | O_CLOEXEC));
  if (st.signals < 0 || st.children < 0) {
    sys(SYS_kill, program, SIGKILL);
    finish(st);
  }
  watch(st);
}

// --- The spawner's own loop ----------------------------------------------------------------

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
    SpawnHead spawn{};
    if (payload.size() < sizeof spawn) return {-1, -1, EINVAL};
    std::memcpy(&spawn, payload.data(), sizeof spawn);
    // The texts, each ending in NUL, in the order they were written.
    std::vector<char*> texts;
    std::size_t at = sizeof spawn;
    while (at < payload.size()) {
      std::size_t end = payload.find('\0', at);
      if (end == std::string::npos) return {-1, -1, EINVAL};
      texts.push_back(payload.data() + at);
      at = end + 1;
    }
    const std::size_t wanted = 1 + (spawn.has_cwd != 0 ? 1 : 0) + std::size_t{spawn.argc} + spawn.envc;
    if (texts.size() != wanted || spawn.argc == 0) return {-1, -1, EINVAL};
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

void become_spawner(UniqueFd sock) {
  ::setpgid(0, 0);
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  ::prctl(PR_SET_NAME, "corvane-spawner");
  // A termination signal sent to it alone must not end it before the sidecar: it ends when
  // the sidecar has gone. Programs start with no signal blocked.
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
  } else {
    ::fcntl(3, F_SETFD, FD_CLOEXEC);
  }
  ::close_range(4, ~0U, 0);
  Spawner(UniqueFd(3)).run();
}

}  // namespace infra::process

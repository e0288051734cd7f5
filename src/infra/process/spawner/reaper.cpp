#include "infra/process/spawner/reaper.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>

#include <cerrno>

#include "infra/process/grace.h"

namespace infra::process::spawner {
namespace {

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

// The signal a reaper gets when the spawner dies.
constexpr int kSpawnerGoneSignal = SIGUSR1;
constexpr long kSigsetBytes = 8;  // the kernel's signal set
constexpr int kMaxListed = 2048;  // children looked at per read of the list; the rest on the next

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

}  // namespace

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

}  // namespace infra::process::spawner

#undef CORVANE_REAPER_CODE

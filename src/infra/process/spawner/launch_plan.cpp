#include "infra/process/spawner/launch_plan.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

namespace infra::process::spawner {
namespace {

// The program's code runs on a borrowed stack in its reaper's memory, which the sanitizers'
// bookkeeping must not touch: they stay out of these two functions (in the attribute's GNU
// spelling, which clang reads too).
[[noreturn]] __attribute__((no_sanitize("address", "undefined"))) void fail(LaunchPlan& plan, int err) {
  plan.error = err;
  ::_exit(127);
}

}  // namespace

// Every signal is blocked on entry (the reaper blocks them all), so no handler of the reaper's
// runs here.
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

}  // namespace infra::process::spawner

#include "infra/process/spawner_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "infra/process/spawner/loop.h"

namespace infra::process {

using fs::UniqueFd;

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
  spawner::serve(UniqueFd(3));
}

}  // namespace infra::process

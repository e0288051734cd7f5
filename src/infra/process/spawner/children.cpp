/*
 * Finds child processes by parsing the kernel's text list, and signals or checks one by pid;
 * reaping is left to the caller.
 */
#include "infra/process/spawner/children.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace infra::process::spawner {

ChildList::ChildList(pid_t self) {
  const std::string path = "/proc/self/task/" + std::to_string(self) + "/children";
  fd_ = fs::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

std::vector<pid_t> ChildList::read() {
  std::vector<pid_t> out;
  if (!fd_.valid()) return out;
  text_.clear();
  char buffer[4096];
  while (true) {
    // The offset is the bytes gathered so far: 0 at the start of each call, 4096 after one full
    // buffer.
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
  // With no separator at the end, "12 34" stores 12 at the space and 34 only here.
  if (in_number) out.push_back(pid);
  return out;
}

void signal_with_group(pid_t pid, int sig) {
  ::kill(pid, sig);
  if (::getpgid(pid) == pid) ::kill(-pid, sig);
}

void kill_with_group(pid_t pid) { signal_with_group(pid, SIGKILL); }

bool exited(pid_t pid) {
  siginfo_t info{};
  // With WNOHANG, waitid also returns 0 while the child still runs; si_pid is then 0 and the
  // comparison fails.
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

}  // namespace infra::process::spawner

#include "infra/process/supervisor.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "infra/bound.h"
#include "infra/codec/paths.h"
#include "infra/codec/unicode.h"

extern char** environ;

namespace infra::process {
namespace {

using Clock = std::chrono::steady_clock;

std::string errno_text(int err) { return std::strerror(err); }

// `now + limit`, or the clock's last point when the sum would not fit: a limit beyond what
// the clock can count means no practical limit, never an instant time-out.
Clock::time_point saturated_deadline(Clock::time_point now, std::chrono::milliseconds limit) {
  if (limit <= std::chrono::milliseconds::zero()) return now;
  const auto room = Clock::time_point::max() - now;
  if (limit >= std::chrono::duration_cast<std::chrono::milliseconds>(room)) {
    return Clock::time_point::max();
  }
  return now + limit;
}

// The tail of `first` followed by `second`, without building the whole joined text.
std::string joined_tail(std::string_view first, std::string_view second, std::size_t max_bytes) {
  if (second.size() >= max_bytes) return std::string(codec::tail_bytes(second, max_bytes));
  std::string tail(codec::tail_bytes(first, max_bytes - second.size()));
  tail.append(second);
  return tail;
}

using fs::UniqueFd;

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return AppError::internal(errno_text(errno));
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// The inherited environment with `overlay` laid over it; a later pair of a name wins.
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
  if (program.empty()) return AppError::internal(errno_text(ENOENT));
  if (program.find('/') != std::string::npos) return program;
  std::optional<std::string> search;
  for (const auto& [name, value] : overlay) {
    if (name == "PATH") search = value;
  }
  if (!search) {
    const char* inherited = std::getenv("PATH");
    search = inherited != nullptr ? inherited : "/usr/local/bin:/usr/bin:/bin";
  }
  int failure = ENOENT;
  std::string_view rest = *search;
  while (true) {
    auto colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
    struct stat st;
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      failure = EACCES;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return AppError::internal(errno_text(failure));
}

int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// What one drain found: the pipe empty for now, more to read already, its end, a stream past
// its cap, or a failed read.
enum class Drained { empty, more, ended, over_cap, failed };

// Reads what is ready on `fd` into `out`, at most kDrainBytes at a time so that a child that
// writes without pause still lets the caller look at its deadline and stop token.
constexpr std::size_t kDrainBytes = 1 << 20;
Drained drain(const UniqueFd& fd, CapturedStream& out, int& err) {
  char buffer[64 * 1024];
  std::size_t taken = 0;
  while (taken < kDrainBytes) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n > 0) {
      if (!out.append(std::string_view(buffer, static_cast<std::size_t>(n)))) return Drained::over_cap;
      taken += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) return Drained::ended;
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return Drained::empty;
    err = errno;
    return Drained::failed;
  }
  return Drained::more;
}

// Wakes a poll when the stop token fires: one eventfd per child, written by the callback.
struct CancelWake {
  UniqueFd fd;
  std::optional<std::stop_callback<std::function<void()>>> callback;

  Status arm(const std::stop_token& token) {
    if (!token.stop_possible()) return ok_status();
    fd = UniqueFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!fd.valid()) return AppError::internal("process wait failed: " + errno_text(errno));
    callback.emplace(token, [raw = fd.get()] {
      std::uint64_t one = 1;
      [[maybe_unused]] auto n = ::write(raw, &one, sizeof one);
    });
    return ok_status();
  }
};

// Writing to a pipe whose reader has gone raises SIGPIPE, whose default action would end the
// sidecar: the signal is held back on this thread for the write, and one the write raised is
// taken off again before the mask is restored.
class HoldSigpipe {
 public:
  HoldSigpipe() {
    sigset_t pending;
    sigemptyset(&pending);
    was_pending_ = ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~HoldSigpipe() {
    if (!was_pending_) {
      const timespec now{0, 0};
      while (::sigtimedwait(&pipe_, nullptr, &now) > 0) {
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  HoldSigpipe(const HoldSigpipe&) = delete;
  HoldSigpipe& operator=(const HoldSigpipe&) = delete;

 private:
  sigset_t pipe_;
  sigset_t old_;
  bool was_pending_ = false;
};

// Everything a child needs between fork and exec, prepared beforehand: the child shares the
// sidecar's memory until it calls exec, so it may only make system calls on these.
struct LaunchPlan {
  const char* path = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const char* cwd = nullptr;   // null: the sidecar's own
  int stdio[3] = {-1, -1, -1};  // what becomes 0, 1 and 2; -1 keeps the sidecar's own
  bool own_group = true;
  int death_signal = SIGKILL;
  pid_t parent = -1;
  int error = 0;  // set by the child when a step fails; it then exits
};

// The child's code runs on a borrowed stack in the sidecar's memory, which the sanitizers'
// bookkeeping must not touch: they stay out of these two functions.
[[noreturn, gnu::no_sanitize("address", "undefined")]] void fail(LaunchPlan& plan, int err) {
  plan.error = err;
  ::_exit(127);
}

// Runs in the child, on a stack of its own, until exec replaces it.
[[gnu::no_sanitize("address", "undefined")]] int launch_child(void* arg) {
  LaunchPlan& plan = *static_cast<LaunchPlan*>(arg);
  // A signal arriving before exec must not run one of the sidecar's handlers in here, on its
  // memory. SIGPIPE goes back to its default too: the sidecar may ignore it, tools expect it.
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
  if (plan.own_group && ::setpgid(0, 0) != 0) fail(plan, errno);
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
  // The child keeps 0-2 alone: no socket, listener, pipe or file of the sidecar.
  if (::close_range(3, ~0U, 0) != 0) {
    // Kernels before 5.9 lack close_range.
    rlimit limit{};
    rlim_t last = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
    if (last > (1 << 20)) last = 1 << 20;
    for (rlim_t fd = 3; fd < last; ++fd) ::close(static_cast<int>(fd));
  }
  if (::prctl(PR_SET_PDEATHSIG, plan.death_signal) != 0) fail(plan, errno);
  // The sidecar may have died before the signal was asked for; then none would ever come.
  if (::getppid() != plan.parent) ::_exit(127);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(plan.path, plan.argv, plan.envp);
  fail(plan, errno);
  return 127;
}

// The one thread that forks every child. The kernel sends a child's parent-death signal when
// the thread that forked it ends, not the process: a pool thread that retires would take its
// children with it. This thread is made on first use and lives as long as the process.
class Spawner {
 public:
  // Throws std::system_error when the thread cannot be made; the next call tries again.
  static Spawner& instance() {
    static Spawner* const spawner = new Spawner();  // never destroyed: its thread never ends
    return *spawner;
  }

  // Starts the child `plan` describes: its pid, or the errno of the step that failed.
  Result<pid_t> launch(LaunchPlan& plan) {
    Job job{&plan};
    std::unique_lock lock(mutex_);
    jobs_.push_back(&job);
    wake_.notify_one();
    done_.wait(lock, [&] { return job.done; });
    if (job.error != 0) return AppError::internal(errno_text(job.error));
    return job.pid;
  }

 private:
  struct Job {
    LaunchPlan* plan;
    pid_t pid = -1;
    int error = 0;
    bool done = false;
  };
  static constexpr std::size_t kStackBytes = 256 * 1024;

  Spawner() : stack_(new char[kStackBytes]) { std::thread([this] { run(); }).detach(); }

  void run() {
    // Signals go to the other threads; a child starts with them blocked until its exec.
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return !jobs_.empty(); });
      Job* job = jobs_.front();
      jobs_.pop_front();
      lock.unlock();
      fork_one(*job);
      lock.lock();
      job->done = true;
      done_.notify_all();
    }
  }

  void fork_one(Job& job) {
    LaunchPlan& plan = *job.plan;
    plan.parent = ::getpid();
    plan.error = 0;
    // The child borrows this thread's memory and stops it until exec, as vfork does: no copy
    // of the sidecar's page tables per child.
    char* top = stack_.get() + kStackBytes;
    top = reinterpret_cast<char*>(reinterpret_cast<std::uintptr_t>(top) & ~std::uintptr_t{15});
    pid_t pid = ::clone(launch_child, top, CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
    if (pid < 0) {
      job.error = errno;
      return;
    }
    if (plan.error != 0) {
      job.error = plan.error;
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      return;
    }
    job.pid = pid;
  }

  std::unique_ptr<char[]> stack_;  // used by one child at a time, while this thread waits
  std::mutex mutex_;
  std::condition_variable wake_;  // a job came
  std::condition_variable done_;  // a job ended
  std::deque<Job*> jobs_;         // guarded by mutex_
};

Result<pid_t> launch(LaunchPlan& plan) {
  Spawner* spawner = nullptr;
  try {
    spawner = &Spawner::instance();
  } catch (const std::system_error& e) {
    return AppError::internal(e.code().message());
  }
  return spawner->launch(plan);
}

}  // namespace

struct Child::State {
  pid_t pid = -1;
  bool own_group = true;
  bool reaped = false;
  UniqueFd in, out, err;
  UniqueFd exit_fd;  // a process descriptor, readable once the child has exited
  std::optional<Clock::time_point> deadline;
  RequiredStop cancel;
  CancelWake wake;
  bool timed_out = false;
  bool cancelled = false;

  explicit State(std::stop_token stop) : cancel(std::move(stop)) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    if (pid > 0 && !reaped) {
      kill();
      (void)reap();
    }
  }

  void kill() const {
    if (pid <= 0 || reaped) return;
    // The leader is not reaped yet, so its group id cannot have been reused.
    if (own_group && ::kill(-pid, SIGKILL) == 0) return;
    ::kill(pid, SIGKILL);
  }

  int reap() {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    reaped = true;
    return status;
  }

  bool has_exited() const {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
  }

  enum class Ready { ready, exited, timed_out, cancelled, failed };

  // Waits until `fd` is ready for `events`, the deadline passes or the token fires; with
  // `until_exit` also until the child itself exits. With fd -1 it waits for the exit alone.
  // Without a process descriptor the exit is checked on a short tick.
  Ready wait_for(int fd, short events, bool until_exit, int& error) {
    const bool watch_exit = until_exit || fd < 0;
    const bool exit_pollable = watch_exit && exit_fd.valid();
    while (true) {
      if (cancel.stop_requested()) return Ready::cancelled;
      int timeout_ms = -1;
      if (deadline) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
        if (left <= 0) return Ready::timed_out;
        timeout_ms = static_cast<int>(std::min<long long>(left, 1 << 30));
      }
      if (watch_exit && !exit_pollable) {
        if (has_exited()) return Ready::exited;
        timeout_ms = timeout_ms < 0 ? 10 : std::min(timeout_ms, 10);
      }
      pollfd fds[3];
      nfds_t count = 0;
      int fd_slot = -1, exit_slot = -1;
      if (fd >= 0) fds[fd_slot = count++] = {fd, events, 0};
      if (exit_pollable) fds[exit_slot = count++] = {exit_fd.get(), POLLIN, 0};
      if (wake.fd.valid()) fds[count++] = {wake.fd.get(), POLLIN, 0};
      int ready = ::poll(fds, count, timeout_ms);
      if (ready < 0) {
        if (errno == EINTR) continue;
        error = errno;
        return Ready::failed;
      }
      if (fd_slot >= 0 && fds[fd_slot].revents != 0) return Ready::ready;
      if (exit_slot >= 0 && fds[exit_slot].revents != 0) return Ready::exited;
    }
  }

  // After the child itself has exited: kills what it left in its group (a process it started
  // may hold its pipes open for good) and reaps it.
  int finish() {
    kill();
    return reap();
  }

  // Kills the child for a time-out or a cancel and gives the matching error.
  AppError end_early(Ready why) {
    timed_out = why == Ready::timed_out;
    cancelled = why == Ready::cancelled;
    kill();
    return AppError::internal(timed_out ? kProcessTimedOut : kProcessCancelled);
  }
};

Child::Child(std::unique_ptr<State> state) : state_(std::move(state)) {}
Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&&) noexcept = default;
Child::~Child() = default;

int Child::pid() const { return state_->pid; }
fs::UniqueFd& Child::stdin_pipe() { return state_->in; }
fs::UniqueFd& Child::stdout_pipe() { return state_->out; }
fs::UniqueFd& Child::stderr_pipe() { return state_->err; }

void Child::kill() { state_->kill(); }

Result<std::optional<std::string>> Child::read(Stream stream, std::size_t max) {
  State& st = *state_;
  UniqueFd& fd = stream == Stream::out ? st.out : st.err;
  if (!fd.valid()) return std::optional<std::string>();
  std::string buffer(std::max<std::size_t>(max, 1), '\0');
  bool exited = st.reaped;
  while (true) {
    ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n > 0) {
      buffer.resize(static_cast<std::size_t>(n));
      return std::optional<std::string>(std::move(buffer));
    }
    if (n == 0) return std::optional<std::string>();
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return AppError::internal("process wait failed: " + errno_text(errno));
    // Once the child has exited, everything it wrote is in the pipe: an empty pipe is its end,
    // even while a process it left behind holds the pipe open.
    if (exited) return std::optional<std::string>();
    int error = 0;
    State::Ready ready = st.wait_for(fd.get(), POLLIN, /*until_exit=*/true, error);
    if (ready == State::Ready::failed) {
      return AppError::internal("process wait failed: " + errno_text(error));
    }
    if (ready == State::Ready::exited) {
      exited = true;
      continue;
    }
    if (ready != State::Ready::ready) return st.end_early(ready);
  }
}

Status Child::write(std::string_view bytes) {
  State& st = *state_;
  if (!st.in.valid()) return AppError::internal("process wait failed: " + errno_text(EBADF));
  HoldSigpipe hold;
  while (!bytes.empty()) {
    ssize_t n = ::write(st.in.get(), bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return AppError::internal("process wait failed: " + errno_text(errno));
    int error = 0;
    State::Ready ready = st.wait_for(st.in.get(), POLLOUT, /*until_exit=*/false, error);
    if (ready == State::Ready::failed) {
      return AppError::internal("process wait failed: " + errno_text(error));
    }
    if (ready != State::Ready::ready) return st.end_early(ready);
  }
  return ok_status();
}

Result<ChildExit> Child::wait() {
  State& st = *state_;
  ChildExit exit;
  if (!st.reaped) {
    int error = 0;
    State::Ready ready = st.wait_for(-1, 0, /*until_exit=*/true, error);
    if (ready == State::Ready::failed) {
      return AppError::internal("process wait failed: " + errno_text(error));
    }
    if (ready != State::Ready::exited) (void)st.end_early(ready);
    int status = st.finish();
    if (WIFEXITED(status)) exit.exit_code = WEXITSTATUS(status);
  }
  exit.timed_out = st.timed_out;
  exit.cancelled = st.cancelled;
  return exit;
}

void Child::set_deadline(std::optional<Clock::time_point> deadline) { state_->deadline = deadline; }

Result<ChildExit> Child::end(std::chrono::milliseconds grace) {
  State& st = *state_;
  st.in.reset();
  ChildExit exit;
  if (!st.reaped) {
    st.deadline = Clock::now() + grace;
    int error = 0;
    State::Ready ready = st.wait_for(-1, 0, /*until_exit=*/true, error);
    // The leader is not reaped yet, so the group id is still its own, also after it exited.
    int status = st.finish();
    if (WIFEXITED(status)) exit.exit_code = WEXITSTATUS(status);
    if (ready == State::Ready::failed) {
      return AppError::internal("process wait failed: " + errno_text(error));
    }
    st.timed_out = ready == State::Ready::timed_out;
    st.cancelled = ready == State::Ready::cancelled;
  }
  exit.timed_out = st.timed_out;
  exit.cancelled = st.cancelled;
  return exit;
}

Result<Child> ProcessSupervisor::start(const ChildSpec& spec) const {
  // A NUL would cut the text short on its way to the child, which would then run with
  // another program, argument or folder than the caller checked.
  bool cut = codec::holds_nul(spec.program) || (spec.cwd && codec::holds_nul(*spec.cwd)) ||
             std::any_of(spec.args.begin(), spec.args.end(),
                         [](const std::string& a) { return codec::holds_nul(a); }) ||
             std::any_of(spec.env.begin(), spec.env.end(), [](const auto& kv) {
               return codec::holds_nul(kv.first) || codec::holds_nul(kv.second);
             });
  if (cut) return AppError::internal(errno_text(EINVAL));
  auto resolved = resolve_program(spec.program, spec.env);
  if (!resolved.ok()) return resolved.error();

  std::vector<std::string> environment = build_environment(spec.env);
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_text;
  argv_text.push_back(spec.program);
  argv_text.insert(argv_text.end(), spec.args.begin(), spec.args.end());
  std::vector<char*> argv;
  for (auto& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);

  auto state = std::make_unique<Child::State>(spec.cancel);
  state->own_group = spec.own_group;
  LaunchPlan plan;
  plan.path = resolved->c_str();
  plan.argv = argv.data();
  plan.envp = envp.data();
  plan.cwd = spec.cwd ? spec.cwd->c_str() : nullptr;
  plan.own_group = spec.own_group;
  plan.death_signal = spec.on_parent_death == ParentDeath::terminate ? SIGTERM : SIGKILL;
  // The child's ends stay open until the spawn is done; the parent's ends are non-blocking.
  std::vector<UniqueFd> child_ends;
  auto connect = [&](Stdio how, int target, UniqueFd& parent_end) -> Status {
    switch (how) {
      case Stdio::inherit:
        return ok_status();
      case Stdio::null: {
        UniqueFd null(::open("/dev/null", (target == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC));
        if (!null.valid()) return AppError::internal(errno_text(errno));
        plan.stdio[target] = null.get();
        child_ends.push_back(std::move(null));
        return ok_status();
      }
      case Stdio::pipe: {
        CORVANE_ASSIGN_OR_RETURN(Pipe pipe, make_pipe());
        UniqueFd& mine = target == 0 ? pipe.write : pipe.read;
        UniqueFd& theirs = target == 0 ? pipe.read : pipe.write;
        plan.stdio[target] = theirs.get();
        set_nonblocking(mine.get());
        parent_end = std::move(mine);
        child_ends.push_back(std::move(theirs));
        return ok_status();
      }
    }
    return ok_status();
  };
  CORVANE_RETURN_IF_ERROR(connect(spec.in, 0, state->in));
  CORVANE_RETURN_IF_ERROR(connect(spec.out, 1, state->out));
  CORVANE_RETURN_IF_ERROR(connect(spec.err, 2, state->err));

  CORVANE_ASSIGN_OR_RETURN(const pid_t pid, launch(plan));

  state->pid = pid;
  if (spec.timeout) state->deadline = saturated_deadline(Clock::now(), *spec.timeout);
  state->exit_fd = UniqueFd(pidfd_open(pid));
  Status armed = state->wake.arm(spec.cancel);
  if (!armed.ok()) return armed.error();  // the state's destructor kills and reaps the child
  return Child(std::move(state));
}

Result<SpawnResult> ProcessSupervisor::run_tracked(const std::string& program,
                                                   const std::vector<std::string>& args,
                                                   const std::optional<std::string>& cwd,
                                                   const EnvPairs& env, const OutputKeep& keep,
                                                   std::chrono::milliseconds timeout,
                                                   std::stop_token cancel,
                                                   ParentDeath on_parent_death) const {
  if (cancel.stop_requested()) return AppError::internal(kProcessCancelled);
  ChildSpec spec{program, args, cwd, env, Stdio::null, Stdio::pipe, Stdio::pipe,
                 /*own_group=*/true, timeout, cancel, on_parent_death};
  Result<Child> started = start(spec);
  if (!started.ok()) {
    return AppError::internal("failed to spawn " + program + ": " + started.error().message());
  }
  Child child = std::move(started).value();
  Child::State& st = *child.state_;
  const Clock::time_point deadline = *st.deadline;
  UniqueFd out = std::move(st.out);
  UniqueFd err = std::move(st.err);

  CapturedStream out_kept(keep.out);
  CapturedStream err_kept(keep.err);
  // Reads one pipe (to its end for now with `to_empty`); false when the run must end with
  // `failure`.
  auto take = [&](UniqueFd& fd, CapturedStream& kept, std::optional<AppError>& failure,
                  bool to_empty = false) {
    int read_error = 0;
    Drained drained = Drained::more;
    while (drained == Drained::more) {
      drained = drain(fd, kept, read_error);
      if (!to_empty) break;
    }
    switch (drained) {
      case Drained::empty:
      case Drained::more:
        return true;
      case Drained::ended:
        fd.reset();
        return true;
      case Drained::over_cap:
        // Returning drops the child, which kills its group.
        failure = AppError::internal(exceeds_message(kProcessOutput, kept.keep().bytes));
        return false;
      case Drained::failed:
        failure = AppError::internal("process wait failed: " + errno_text(read_error));
        return false;
    }
    return true;
  };
  // Both pipes are read as they fill, so a child writing much to either never blocks. The
  // wait ends when the child itself exits, not at the end of its pipes.
  std::optional<AppError> failure;
  while (true) {
    if (cancel.stop_requested()) return AppError::internal(kProcessCancelled);
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      // Dropping the child kills its group; whatever output arrived is discarded.
      SpawnResult timed_out;
      timed_out.error = kProcessTimedOut;
      return timed_out;
    }
    if (!st.exit_fd.valid()) {
      // Without a process descriptor the exit is checked on a short tick.
      if (st.has_exited()) break;
      left = std::min<long long>(left, 10);
    }
    pollfd fds[4];
    nfds_t count = 0;
    int out_slot = -1, err_slot = -1, exit_slot = -1;
    if (out.valid()) fds[out_slot = count++] = {out.get(), POLLIN, 0};
    if (err.valid()) fds[err_slot = count++] = {err.get(), POLLIN, 0};
    if (st.exit_fd.valid()) fds[exit_slot = count++] = {st.exit_fd.get(), POLLIN, 0};
    if (st.wake.fd.valid()) fds[count++] = {st.wake.fd.get(), POLLIN, 0};
    int ready = ::poll(fds, count, static_cast<int>(std::min<long long>(left, 1 << 30)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return AppError::internal("process wait failed: " + errno_text(errno));
    }
    if (out_slot >= 0 && fds[out_slot].revents != 0 && !take(out, out_kept, failure)) return *failure;
    if (err_slot >= 0 && fds[err_slot].revents != 0 && !take(err, err_kept, failure)) return *failure;
    if (exit_slot >= 0 && fds[exit_slot].revents != 0) break;
  }

  // What the child wrote is in the pipes now. Its group goes first, so that a process it left
  // behind cannot keep this read going; then the pipes give what they hold, without waiting.
  int status = st.finish();
  if (out.valid() && !take(out, out_kept, failure, /*to_empty=*/true)) return *failure;
  if (err.valid() && !take(err, err_kept, failure, /*to_empty=*/true)) return *failure;
  SpawnResult result;
  result.stdout_text = out_kept.take_text();
  result.stderr_text = err_kept.take_text();
  result.output_tail = joined_tail(result.stdout_text, result.stderr_text, kOutputTailBytes);
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  result.success = result.exit_code == 0;
  if (!result.success) {
    result.error = "process exited with code " + std::to_string(result.exit_code.value_or(-1));
  }
  return result;
}

}  // namespace infra::process

#include "infra/process/supervisor.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string_view>
#include <unordered_map>

#include "infra/bound.h"
#include "infra/codec/paths.h"
#include "infra/codec/unicode.h"
#include "infra/process/spawner.h"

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

// The tail of `first` followed by `second`, without building the whole joined text. When
// `second` is itself the tail of a longer text, the joined tail lies inside it.
std::string joined_tail(std::string_view first, std::string_view second, bool second_cut,
                        std::size_t max_bytes) {
  if (second_cut || second.size() >= max_bytes) return std::string(codec::tail_bytes(second, max_bytes));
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

int pidfd_send_signal(int pidfd, int sig) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

// How long past kTermGrace the sidecar waits for a reaper asked to end, which kills what is
// left of its tree when the grace is over and exits.
constexpr std::chrono::milliseconds kReaperMargin{200};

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

}  // namespace

struct Child::State {
  Spawned spawned;  // signalled, watched and reaped through its reaper
  bool reaped = false;
  UniqueFd in, out, err;
  UniqueFd exit_fd;  // the reaper's process descriptor, readable once it has exited
  std::optional<Clock::time_point> deadline;
  RequiredStop cancel;
  CancelWake wake;
  bool timed_out = false;
  bool cancelled = false;

  explicit State(std::stop_token stop) : cancel(std::move(stop)) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    if (spawned.reaper > 0 && !reaped) {
      kill();
      (void)reap();
    }
  }

  // To the reaper: SIGTERM is passed on to the program's tree; SIGKILL ends the reaper, and
  // with it the program and everything it left (see spawner.h). Through the process
  // descriptor, which names the reaper for good, also once an earlier spawner has gone.
  void signal(int sig) const {
    if (spawned.reaper <= 0 || reaped) return;
    if (exit_fd.valid()) {
      // Fails only for a reaper that is gone already, whose pid may be another's by now.
      pidfd_send_signal(exit_fd.get(), sig);
    } else {
      ::kill(spawned.reaper, sig);  // not reaped yet, by the spawner that is this call's
    }
  }

  void kill() const { signal(SIGKILL); }

  // Waits for the reaper's end (it has exited or was sent SIGKILL) and has the spawner reap
  // it: the program's wait status, or kSpawnerGone when the child went with its spawner.
  Result<int> reap() {
    if (exit_fd.valid()) {
      pollfd exit{exit_fd.get(), POLLIN, 0};
      while (::poll(&exit, 1, -1) < 0 && errno == EINTR) {
      }
    }
    reaped = true;
    return process::reap(spawned);
  }

  enum class Ready { ready, exited, timed_out, cancelled, failed };

  // Waits until `fd` is ready for `events`, the deadline passes or the token fires; with
  // `until_exit` also until the child itself exits. With fd -1 it waits for the exit alone.
  Ready wait_for(int fd, short events, bool until_exit, int& error) {
    const bool watch_exit = until_exit || fd < 0;
    while (true) {
      if (cancel.stop_requested()) return Ready::cancelled;
      int timeout_ms = -1;
      if (deadline) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
        if (left <= 0) return Ready::timed_out;
        timeout_ms = static_cast<int>(std::min<long long>(left, 1 << 30));
      }
      pollfd fds[3];
      nfds_t count = 0;
      int fd_slot = -1, exit_slot = -1;
      if (fd >= 0) fds[fd_slot = count++] = {fd, events, 0};
      if (watch_exit) fds[exit_slot = count++] = {exit_fd.get(), POLLIN, 0};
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

  // Kills the child unless it has exited (its reaper has killed what it left then) and reaps it.
  Result<int> finish() {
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

int Child::pid() const { return state_->spawned.program; }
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

Result<Written> Child::write(std::string_view bytes) {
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
    // No reader is left: the child closed its input or has exited, which is its own doing.
    if (n < 0 && errno == EPIPE) return Written::input_closed;
    if (n < 0 && errno != EAGAIN) return AppError::internal("process wait failed: " + errno_text(errno));
    int error = 0;
    State::Ready ready = st.wait_for(st.in.get(), POLLOUT, /*until_exit=*/false, error);
    if (ready == State::Ready::failed) {
      return AppError::internal("process wait failed: " + errno_text(error));
    }
    if (ready != State::Ready::ready) return st.end_early(ready);
  }
  return Written::all;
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
    CORVANE_ASSIGN_OR_RETURN(int status, st.finish());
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
    if (ready == State::Ready::timed_out) {
      // A child that ignores the end of its input is asked to end before it is killed; its
      // reaper gives the whole tree the grace, also when the program ends first.
      st.signal(SIGTERM);
      st.deadline = Clock::now() + kTermGrace + kReaperMargin;
      State::Ready asked = st.wait_for(-1, 0, /*until_exit=*/true, error);
      if (asked == State::Ready::failed) ready = asked;
    }
    Result<int> status = st.finish();
    if (ready == State::Ready::failed) {
      return AppError::internal("process wait failed: " + errno_text(error));
    }
    if (!status.ok()) return std::move(status).error();
    if (WIFEXITED(*status)) exit.exit_code = WEXITSTATUS(*status);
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

  SpawnRequest request;
  request.path = std::move(resolved).value();
  request.argv.push_back(spec.program);
  request.argv.insert(request.argv.end(), spec.args.begin(), spec.args.end());
  request.envp = build_environment(spec.env);
  request.cwd = spec.cwd;
  request.parent_death_signal = spec.on_parent_death == ParentDeath::terminate ? SIGTERM : SIGKILL;

  auto state = std::make_unique<Child::State>(spec.cancel);
  // The child's ends stay open until the spawn is done; the parent's ends are non-blocking.
  std::vector<UniqueFd> child_ends;
  auto open_null = [&](int target) -> Status {
    UniqueFd null(::open("/dev/null", (target == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC));
    if (!null.valid()) return AppError::internal(errno_text(errno));
    request.stdio[target] = null.get();
    child_ends.push_back(std::move(null));
    return ok_status();
  };
  auto connect = [&](Stdio how, int target, UniqueFd& parent_end) -> Status {
    switch (how) {
      case Stdio::inherit:
        // A stream the sidecar does not have is the null device for the child.
        if (::fcntl(target, F_GETFD) < 0) return open_null(target);
        request.stdio[target] = target;
        return ok_status();
      case Stdio::null:
        return open_null(target);
      case Stdio::pipe: {
        CORVANE_ASSIGN_OR_RETURN(Pipe pipe, make_pipe());
        UniqueFd& mine = target == 0 ? pipe.write : pipe.read;
        UniqueFd& theirs = target == 0 ? pipe.read : pipe.write;
        request.stdio[target] = theirs.get();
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

  CORVANE_ASSIGN_OR_RETURN(state->spawned, spawn(request));
  child_ends.clear();

  // From here the state's destructor kills and reaps the child on a failure.
  if (spec.timeout) state->deadline = saturated_deadline(Clock::now(), *spec.timeout);
  state->exit_fd = UniqueFd(pidfd_open(state->spawned.reaper));
  if (!state->exit_fd.valid()) return AppError::internal(errno_text(errno));
  CORVANE_RETURN_IF_ERROR(state->wake.arm(spec.cancel));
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
  ChildSpec spec{program, args, cwd, env, Stdio::null, Stdio::pipe, Stdio::pipe, timeout, cancel,
                 on_parent_death};
  Result<Child> started = start(spec);
  if (!started.ok()) {
    if (spawner_gone(started.error())) return std::move(started).error();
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
    pollfd fds[4];
    nfds_t count = 0;
    int out_slot = -1, err_slot = -1, exit_slot = -1;
    if (out.valid()) fds[out_slot = count++] = {out.get(), POLLIN, 0};
    if (err.valid()) fds[err_slot = count++] = {err.get(), POLLIN, 0};
    fds[exit_slot = count++] = {st.exit_fd.get(), POLLIN, 0};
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

  // What the child wrote is in the pipes now, and its reaper has killed what it left behind,
  // so that none of it can keep this read going: the pipes give what they hold, without waiting.
  CORVANE_ASSIGN_OR_RETURN(int status, st.finish());
  if (out.valid() && !take(out, out_kept, failure, /*to_empty=*/true)) return *failure;
  if (err.valid() && !take(err, err_kept, failure, /*to_empty=*/true)) return *failure;
  SpawnResult result;
  result.stdout_text = out_kept.take_text();
  result.stderr_text = err_kept.take_text();
  result.output_tail =
      joined_tail(result.stdout_text, result.stderr_text, err_kept.lost_front(), kOutputTailBytes);
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  result.success = result.exit_code == 0;
  if (!result.success) {
    result.error = "process exited with code " + std::to_string(result.exit_code.value_or(-1));
  }
  return result;
}

}  // namespace infra::process

#include "infra/process/child.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <stop_token>

#include "infra/process/spawner.h"

namespace infra::process {
namespace {

using Clock = std::chrono::steady_clock;
using fs::UniqueFd;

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

int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

int pidfd_send_signal(int pidfd, int sig) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

// How long past kTermGrace the sidecar waits for a reaper asked to end, which kills what is
// left of its tree when the grace is over and exits.
constexpr std::chrono::milliseconds kReaperMargin{200};

// Wakes a poll when the stop token fires: one eventfd per child, written by the callback.
struct CancelWake {
  UniqueFd fd;
  std::optional<std::stop_callback<std::function<void()>>> callback;

  Status arm(const std::stop_token& token) {
    if (!token.stop_possible()) return ok_status();
    fd = UniqueFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!fd.valid()) return wait_failed(errno);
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
  Result<ProcessEnd> ended = AppError::internal("process not reaped");  // once reaped, how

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

  // Whether the child itself has exited already, without waiting.
  bool has_exited() const {
    pollfd exit{exit_fd.get(), POLLIN, 0};
    return ::poll(&exit, 1, 0) > 0;
  }

  enum class Ready { ready, exited, input_closed, timed_out, cancelled, failed };

  // Waits until `fd` is ready for `events`, the deadline passes or the token fires; with
  // `until_exit` also until the child itself exits, with `until_input_closed` also until no
  // reader is left on the child's standard input. With fd -1 it waits for the exit alone.
  Ready wait_for(int fd, short events, bool until_exit, int& error, bool until_input_closed = false) {
    const bool watch_exit = until_exit || fd < 0;
    while (true) {
      if (cancel.stop_requested()) return Ready::cancelled;
      int timeout_ms = -1;
      if (deadline) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
        if (left <= 0) return Ready::timed_out;
        timeout_ms = static_cast<int>(std::min<long long>(left, 1 << 30));
      }
      pollfd fds[4];
      nfds_t count = 0;
      int fd_slot = -1, exit_slot = -1, input_slot = -1;
      if (fd >= 0) fds[fd_slot = count++] = {fd, events, 0};
      if (watch_exit) fds[exit_slot = count++] = {exit_fd.get(), POLLIN, 0};
      // The writing end of a pipe polls as an error once its last reader has closed it.
      if (until_input_closed && in.valid()) fds[input_slot = count++] = {in.get(), 0, 0};
      if (wake.fd.valid()) fds[count++] = {wake.fd.get(), POLLIN, 0};
      int ready = ::poll(fds, count, timeout_ms);
      if (ready < 0) {
        if (errno == EINTR) continue;
        error = errno;
        return Ready::failed;
      }
      if (fd_slot >= 0 && fds[fd_slot].revents != 0) return Ready::ready;
      if (exit_slot >= 0 && fds[exit_slot].revents != 0) return Ready::exited;
      if (input_slot >= 0 && fds[input_slot].revents != 0) return Ready::input_closed;
    }
  }

  // Kills the child unless it has exited (its reaper has killed what it left then), reaps it
  // and keeps its end: TimedOut or cancelled when it was ended early for that, else its own.
  Result<ProcessEnd> finish() {
    kill();
    Result<int> status = reap();
    if (!status.ok()) {
      ended = std::move(status).error();
    } else {
      ended = timed_out ? ProcessEnd(ProcessEnd::TimedOut{}) : ProcessEnd::of_wait_status(*status);
    }
    return settled();
  }

  // The end once reaped (or why the reap failed), kProcessCancelled for a child the stop token
  // ended.
  Result<ProcessEnd> settled() const {
    if (cancelled && ended.ok()) return AppError::internal(kProcessCancelled);
    return ended;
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
int Child::exit_fd() const { return state_->exit_fd.get(); }
int Child::stop_fd() const { return state_->wake.fd.valid() ? state_->wake.fd.get() : -1; }
std::optional<Clock::time_point> Child::deadline() const { return state_->deadline; }

void Child::kill() { state_->kill(); }

Result<std::optional<std::string>> Child::read(Stream stream, std::size_t max) {
  return read_until(stream, max, /*until_input_closed=*/false);
}

Result<std::optional<std::string>> Child::read_answer(Stream stream, std::size_t max) {
  return read_until(stream, max, /*until_input_closed=*/true);
}

Status Child::spawner_standing() const { return process::spawner_standing(state_->spawned); }

Result<std::optional<std::string>> Child::read_until(Stream stream, std::size_t max, bool until_input_closed) {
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
    if (errno != EAGAIN) return wait_failed(errno);
    // Once the child has exited, everything it wrote is in the pipe: an empty pipe is its end,
    // even while a process it left behind holds the pipe open.
    if (exited) return std::optional<std::string>();
    int error = 0;
    State::Ready ready = st.wait_for(fd.get(), POLLIN, /*until_exit=*/true, error, until_input_closed);
    if (ready == State::Ready::failed) return wait_failed(error);
    if (ready == State::Ready::exited) {
      exited = true;
      continue;
    }
    // The stream held nothing when the input was seen closed: the child reads no more.
    if (ready == State::Ready::input_closed) return std::optional<std::string>();
    if (ready != State::Ready::ready) return st.end_early(ready);
  }
}

Result<Written> Child::write(std::string_view bytes) {
  State& st = *state_;
  if (!st.in.valid()) return wait_failed(EBADF);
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
    if (n < 0 && errno != EAGAIN) return wait_failed(errno);
    int error = 0;
    State::Ready ready = st.wait_for(st.in.get(), POLLOUT, /*until_exit=*/false, error);
    if (ready == State::Ready::failed) return wait_failed(error);
    if (ready != State::Ready::ready) return st.end_early(ready);
  }
  return Written::all;
}

Result<ProcessEnd> Child::wait() {
  State& st = *state_;
  if (st.reaped) return st.settled();
  // A child seen to have exited is reported as it ended, whatever its deadline says by now.
  if (!st.has_exited()) {
    int error = 0;
    State::Ready ready = st.wait_for(-1, 0, /*until_exit=*/true, error);
    if (ready == State::Ready::failed) return wait_failed(error);
    if (ready != State::Ready::exited) (void)st.end_early(ready);
  }
  return st.finish();
}

void Child::set_deadline(std::optional<Clock::time_point> deadline) { state_->deadline = deadline; }

Result<ProcessEnd> Child::end(std::chrono::milliseconds grace) {
  State& st = *state_;
  st.in.reset();
  if (st.reaped) return st.settled();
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
  st.timed_out = ready == State::Ready::timed_out;
  st.cancelled = ready == State::Ready::cancelled;
  Result<ProcessEnd> ended = st.finish();
  if (ready == State::Ready::failed) return wait_failed(error);
  return ended;
}

Result<Child> start_child(const ChildSpec& spec) {
  CORVANE_ASSIGN_OR_RETURN(Launch launch, prepare_launch(spec));
  auto state = std::make_unique<Child::State>(spec.cancel);
  state->in = std::move(launch.in);
  state->out = std::move(launch.out);
  state->err = std::move(launch.err);
  CORVANE_ASSIGN_OR_RETURN(state->spawned, spawn(launch.request));
  launch.child_ends.clear();

  // From here the state's destructor kills and reaps the child on a failure.
  if (spec.timeout) state->deadline = saturated_deadline(Clock::now(), *spec.timeout);
  state->exit_fd = UniqueFd(pidfd_open(state->spawned.reaper));
  if (!state->exit_fd.valid()) return AppError::internal(errno_text(errno));
  CORVANE_RETURN_IF_ERROR(state->wake.arm(spec.cancel));
  return Child(std::move(state));
}

}  // namespace infra::process

#include "infra/process/tracked_run.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "infra/codec/unicode.h"
#include "infra/process/child.h"
#include "infra/process/spawner.h"

namespace infra::process {
namespace {

using Clock = std::chrono::steady_clock;
using fs::UniqueFd;

// The tail of `first` followed by `second`, without building the whole joined text. When
// `second` is itself the tail of a longer text, the joined tail lies inside it.
std::string joined_tail(std::string_view first, std::string_view second, bool second_cut,
                        std::size_t max_bytes) {
  if (second_cut || second.size() >= max_bytes) return std::string(codec::tail_bytes(second, max_bytes));
  std::string tail(codec::tail_bytes(first, max_bytes - second.size()));
  tail.append(second);
  return tail;
}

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

// One output pipe and what is kept of it.
struct Piped {
  UniqueFd fd;
  CapturedStream kept;

  // Reads the pipe (to its end for now with `to_empty`). What ends the run instead: the
  // stream's cap passed, or a failed read.
  std::optional<Result<SpawnResult>> take(bool to_empty = false) {
    int read_error = 0;
    Drained drained = Drained::more;
    while (drained == Drained::more) {
      drained = drain(fd, kept, read_error);
      if (!to_empty) break;
    }
    switch (drained) {
      case Drained::empty:
      case Drained::more:
        return std::nullopt;
      case Drained::ended:
        fd.reset();
        return std::nullopt;
      case Drained::over_cap:
        // Returning drops the child, which kills its group.
        return SpawnResult{ProcessEnd::OutputOver{kept.keep().bytes}};
      case Drained::failed:
        return wait_failed(read_error);
    }
    return std::nullopt;
  }
};

}  // namespace

Result<SpawnResult> run_tracked(const std::string& program, const std::vector<std::string>& args,
                                const std::optional<std::string>& cwd, const EnvPairs& env,
                                const OutputKeep& keep, std::chrono::milliseconds timeout,
                                std::stop_token cancel, ParentDeath on_parent_death) {
  if (cancel.stop_requested()) return AppError::internal(kProcessCancelled);
  ChildSpec spec{program, args, cwd, env, Stdio::null, Stdio::pipe, Stdio::pipe, timeout, cancel,
                 on_parent_death};
  Result<Child> started = start_child(spec);
  if (!started.ok()) {
    if (spawner_gone(started.error())) return std::move(started).error();
    return SpawnResult{ProcessEnd::NotStarted{program, started.error().message()}};
  }
  Child child = std::move(started).value();
  const Clock::time_point deadline = *child.deadline();
  Piped out{std::move(child.stdout_pipe()), CapturedStream(keep.out)};
  Piped err{std::move(child.stderr_pipe()), CapturedStream(keep.err)};

  // Both pipes are read as they fill, so a child writing much to either never blocks. The
  // wait ends when the child itself exits, not at the end of its pipes.
  while (true) {
    if (cancel.stop_requested()) return AppError::internal(kProcessCancelled);
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Dropping the child kills its group; whatever output arrived is discarded.
    if (left <= 0) return SpawnResult{ProcessEnd::TimedOut{}};
    pollfd fds[4];
    nfds_t count = 0;
    int out_slot = -1, err_slot = -1, exit_slot = -1;
    if (out.fd.valid()) fds[out_slot = count++] = {out.fd.get(), POLLIN, 0};
    if (err.fd.valid()) fds[err_slot = count++] = {err.fd.get(), POLLIN, 0};
    fds[exit_slot = count++] = {child.exit_fd(), POLLIN, 0};
    if (child.stop_fd() >= 0) fds[count++] = {child.stop_fd(), POLLIN, 0};
    int ready = ::poll(fds, count, static_cast<int>(std::min<long long>(left, 1 << 30)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return wait_failed(errno);
    }
    if (out_slot >= 0 && fds[out_slot].revents != 0) {
      if (auto ended = out.take()) return std::move(*ended);
    }
    if (err_slot >= 0 && fds[err_slot].revents != 0) {
      if (auto ended = err.take()) return std::move(*ended);
    }
    if (fds[exit_slot].revents != 0) break;
  }

  // What the child wrote is in the pipes now, and its reaper has killed what it left behind,
  // so that none of it can keep this read going: the pipes give what they hold, without waiting.
  CORVANE_ASSIGN_OR_RETURN(ProcessEnd end, child.wait());
  if (out.fd.valid()) {
    if (auto ended = out.take(/*to_empty=*/true)) return std::move(*ended);
  }
  if (err.fd.valid()) {
    if (auto ended = err.take(/*to_empty=*/true)) return std::move(*ended);
  }
  SpawnResult result{std::move(end)};
  result.stdout_text = out.kept.take_text();
  result.stderr_text = err.kept.take_text();
  result.output_tail =
      joined_tail(result.stdout_text, result.stderr_text, err.kept.lost_front(), kTailBytes);
  return result;
}

}  // namespace infra::process

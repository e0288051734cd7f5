#include "infra/process/supervisor.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "infra/codec/paths.h"
#include "infra/codec/unicode.h"

extern char** environ;

namespace infra::process {
namespace {

using Clock = std::chrono::steady_clock;

std::string errno_text(int err) { return std::strerror(err); }

// The longest final part of valid UTF-8 `text` that holds at most `max_bytes` bytes and
// begins at the start of a character.
std::string_view tail_at_char_boundary(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t start = text.size() - max_bytes;
  while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
  return text.substr(start);
}

// The tail of `first` followed by `second`, without building the whole joined text.
std::string joined_tail(std::string_view first, std::string_view second, std::size_t max_bytes) {
  if (second.size() >= max_bytes) return std::string(tail_at_char_boundary(second, max_bytes));
  std::string tail(tail_at_char_boundary(first, max_bytes - second.size()));
  tail.append(second);
  return tail;
}

// Output that is valid UTF-8 already is kept as it is, without a copy.
std::string decode_output(std::string bytes) {
  if (codec::is_valid_utf8(bytes)) return bytes;
  return codec::from_utf8_lossy(bytes);
}

// A file descriptor that closes itself.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read;
  Fd write;
};

Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return AppError::internal(errno_text(errno));
  ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  return Pipe{Fd(fds[0]), Fd(fds[1])};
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

// Owns a started child until it is reaped. Unless it was waited for after a normal exit,
// its whole process group is killed first: a launcher's own children must not outlive it.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  ~Child() {
    if (pid_ > 0) {
      kill_group();
      reap();
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }

  // Waits for the exited child and returns its status.
  int reap() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return status;
  }

 private:
  void kill_group() {
    // The leader is not reaped yet, so its group id cannot have been reused.
    if (::kill(-pid_, SIGKILL) != 0 && errno == ESRCH) ::kill(pid_, SIGKILL);
  }

  pid_t pid_;
};

int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Reads what is ready on `fd` into `out`; false at end of stream. Errors go to `err`.
bool drain(const Fd& fd, std::string& out, int& err) {
  char buffer[64 * 1024];
  while (true) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    if (errno != EAGAIN) err = errno;
    return true;
  }
}

}  // namespace

Result<SpawnResult> ProcessSupervisor::run_tracked(const std::string& program,
                                                   const std::vector<std::string>& args,
                                                   const std::optional<std::string>& cwd,
                                                   const EnvPairs& env,
                                                   std::chrono::milliseconds timeout,
                                                   std::stop_token cancel) const {
  auto spawn_failure = [&](const std::string& reason) {
    return AppError::internal("failed to spawn " + program + ": " + reason);
  };
  if (cancel.stop_requested()) return AppError::internal("process cancelled");
  // A NUL would cut the text short on its way to the child, which would then run with
  // another program, argument or folder than the caller checked.
  bool cut = codec::holds_nul(program) || (cwd && codec::holds_nul(*cwd)) ||
             std::any_of(args.begin(), args.end(), [](const std::string& a) { return codec::holds_nul(a); }) ||
             std::any_of(env.begin(), env.end(), [](const auto& kv) {
               return codec::holds_nul(kv.first) || codec::holds_nul(kv.second);
             });
  if (cut) return spawn_failure(errno_text(EINVAL));
  auto resolved = resolve_program(program, env);
  if (!resolved.ok()) return spawn_failure(resolved.error().message());

  std::vector<std::string> environment = build_environment(env);
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_text;
  argv_text.push_back(program);
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);

  auto out_pipe = make_pipe();
  if (!out_pipe.ok()) return spawn_failure(out_pipe.error().message());
  auto err_pipe = make_pipe();
  if (!err_pipe.ok()) return spawn_failure(err_pipe.error().message());

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (cwd) posix_spawn_file_actions_addchdir_np(&actions, cwd->c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe->write.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe->write.get(), 2);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);  // the sidecar may ignore it; tools expect the default
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                      POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, resolved->c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return spawn_failure(errno_text(rc));

  Child child(pid);
  const auto deadline = Clock::now() + timeout;
  out_pipe->write.reset();
  err_pipe->write.reset();
  Fd out = std::move(out_pipe->read);
  Fd err = std::move(err_pipe->read);
  Fd exit_fd(pidfd_open(pid));

  Fd cancel_fd;
  std::optional<std::stop_callback<std::function<void()>>> on_cancel;
  if (cancel.stop_possible()) {
    cancel_fd = Fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!cancel_fd.valid()) return AppError::internal("process wait failed: " + errno_text(errno));
    on_cancel.emplace(cancel, [fd = cancel_fd.get()] {
      std::uint64_t one = 1;
      [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
    });
  }

  std::string out_bytes;
  std::string err_bytes;
  bool exited = false;
  while (out.valid() || err.valid() || !exited) {
    if (cancel.stop_requested()) return AppError::internal("process cancelled");
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      SpawnResult timed_out;
      timed_out.error = "process timed out";
      return timed_out;
    }
    if (!exited && !out.valid() && !err.valid() && !exit_fd.valid()) {
      // Without a process descriptor the exit is checked on a short tick.
      siginfo_t info{};
      if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          info.si_pid == pid) {
        exited = true;
        continue;
      }
      left = std::min<long long>(left, 10);
    }
    pollfd fds[4];
    nfds_t count = 0;
    int out_slot = -1, err_slot = -1, exit_slot = -1;
    if (out.valid()) fds[out_slot = count++] = {out.get(), POLLIN, 0};
    if (err.valid()) fds[err_slot = count++] = {err.get(), POLLIN, 0};
    if (!exited && exit_fd.valid()) fds[exit_slot = count++] = {exit_fd.get(), POLLIN, 0};
    if (cancel_fd.valid()) fds[count++] = {cancel_fd.get(), POLLIN, 0};
    int ready = ::poll(fds, count, static_cast<int>(std::min<long long>(left, 1 << 30)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return AppError::internal("process wait failed: " + errno_text(errno));
    }
    int read_error = 0;
    if (out_slot >= 0 && fds[out_slot].revents != 0 && !drain(out, out_bytes, read_error)) out.reset();
    if (err_slot >= 0 && fds[err_slot].revents != 0 && !drain(err, err_bytes, read_error)) err.reset();
    if (read_error != 0) return AppError::internal("process wait failed: " + errno_text(read_error));
    if (exit_slot >= 0 && fds[exit_slot].revents != 0) exited = true;
  }

  int status = child.reap();
  SpawnResult result;
  result.stdout_text = decode_output(std::move(out_bytes));
  result.stderr_text = decode_output(std::move(err_bytes));
  result.output_tail = joined_tail(result.stdout_text, result.stderr_text, kOutputTailBytes);
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  result.success = result.exit_code == 0;
  if (!result.success) {
    result.error = "process exited with code " + std::to_string(result.exit_code.value_or(-1));
  }
  return result;
}

}  // namespace infra::process

#include "feature/llm/pull.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "feature/llm/text_util.h"
#include "infra/codec/paths.h"
#include "infra/codec/unicode.h"

extern char** environ;

namespace feature::llm {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::seconds kPullLimit = 900s;
constexpr std::size_t kReadSize = 4096;
constexpr std::size_t kProgressTextLimit = 16384;

PullStatus failed(const std::string& model, std::string message, std::string error) {
  return PullStatus{model, std::move(message), std::move(error), false, false};
}

// Where a sequence that the next read may complete begins, so it is decoded whole later.
std::size_t complete_utf8_prefix(std::string_view bytes) {
  std::size_t n = bytes.size();
  std::size_t lead = n;
  for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
    auto b = static_cast<unsigned char>(bytes[n - back]);
    if ((b & 0xC0) != 0x80) {
      lead = n - back;
      break;
    }
  }
  if (lead == n) return n;
  auto b = static_cast<unsigned char>(bytes[lead]);
  std::size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
  return n - lead < need ? lead : n;
}

// Reads the child's standard error to its end, keeping the last progress line as the message.
void stream_pull_progress(const std::string& model, int fd) {
  std::string undecoded;
  std::string text;
  char buffer[kReadSize];
  while (true) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    undecoded.append(buffer, static_cast<std::size_t>(n));
    std::size_t cut = complete_utf8_prefix(undecoded);
    text += infra::codec::from_utf8_lossy(std::string_view(undecoded).substr(0, cut));
    undecoded.erase(0, cut);
    if (std::optional<std::string> line = last_progress_line(text)) {
      pull_status_store().update(PullStatus{model, std::move(*line), std::nullopt, true, false});
    }
    if (text.size() > kProgressTextLimit) {
      std::size_t last_break = text.find_last_of("\r\n");
      text = last_break == std::string::npos ? std::string() : text.substr(last_break + 1);
    }
  }
}

// Waits for a child, giving up after a limit; the waiting thread reaps it in any case.
class ChildWaiter {
 public:
  explicit ChildWaiter(pid_t pid)
      : thread_([this, pid] {
          int status = 0;
          int rc;
          while ((rc = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
          }
          std::lock_guard lock(mutex_);
          wait_errno_ = rc < 0 ? errno : 0;
          status_ = status;
          finished_ = true;
          cv_.notify_all();
        }) {}
  ~ChildWaiter() { thread_.join(); }

  bool wait_for(std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return finished_; });
  }
  void wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return finished_; });
  }
  int wait_errno() const { return wait_errno_; }
  int status() const { return status_; }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool finished_ = false;
  int wait_errno_ = 0;
  int status_ = 0;
  std::thread thread_;
};

std::string exit_text(int status) {
  if (WIFEXITED(status)) return "Some(" + std::to_string(WEXITSTATUS(status)) + ")";
  return "None";
}

}  // namespace

void PullStatusStore::update(PullStatus status) {
  std::lock_guard lock(mutex_);
  current_ = std::move(status);
}

std::optional<PullStatus> PullStatusStore::status_of(std::string_view model) const {
  std::lock_guard lock(mutex_);
  if (current_ && current_->model == model) return current_;
  return std::nullopt;
}

bool PullStatusStore::begin(std::string_view model) {
  std::lock_guard lock(mutex_);
  if (current_ && current_->model == model && current_->active) return false;
  current_ =
      PullStatus{std::string(model), pull_starting_message(model), std::nullopt, true, false};
  return true;
}

PullStatusStore& pull_status_store() {
  static PullStatusStore store;
  return store;
}

std::string pull_starting_message(std::string_view model) {
  return "Pulling " + std::string(model) + "\u2026";
}

void start_pull(std::string model) {
  std::thread([model = std::move(model)] { run_pull(model); }).detach();
}

void run_pull(const std::string& model) {
  PullStatusStore& store = pull_status_store();
  // The child would see the name cut at the NUL and pull another model than the one reported.
  if (infra::codec::holds_nul(model)) {
    std::string reason = std::strerror(EINVAL);
    store.update(failed(model, "Pull failed: " + reason, "ollama pull failed to start: " + reason));
    return;
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    std::string reason = std::strerror(errno);
    store.update(failed(model, "Pull failed: " + reason, "ollama pull failed to start: " + reason));
    return;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard output is never read, so it must not be able to fill up and stall the child.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  std::string program = "ollama";
  std::string verb = "pull";
  std::string name = model;
  char* argv[] = {program.data(), verb.data(), name.data(), nullptr};
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    std::string reason = std::strerror(rc);
    store.update(failed(model, "Pull failed: " + reason, "ollama pull failed to start: " + reason));
    return;
  }

  std::thread progress([&model, fd = fds[0]] {
    stream_pull_progress(model, fd);
    close(fd);
  });
  ChildWaiter waiter(pid);
  if (!waiter.wait_for(kPullLimit)) {
    kill(pid, SIGKILL);
    waiter.wait();
    progress.join();
    store.update(failed(model, "Pull timed out after 15 minutes",
                        "ollama pull " + model + " timed out after 15 minutes \u2014 try `ollama pull " +
                            model + "` in a terminal"));
    return;
  }
  progress.join();
  if (waiter.wait_errno() != 0) {
    std::string reason = std::strerror(waiter.wait_errno());
    store.update(failed(model, "Pull failed: " + reason, "ollama pull wait failed: " + reason));
    return;
  }
  int status = waiter.status();
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    store.update(PullStatus{model, "Model pull complete", std::nullopt, false, true});
    return;
  }
  std::string exit = exit_text(status);
  store.update(failed(model, "Pull failed (exit " + exit + ")",
                      "ollama pull " + model + " failed (exit " + exit + ")"));
}

std::string strip_ansi(std::string_view text) {
  std::string plain;
  plain.reserve(text.size());
  while (!text.empty()) {
    std::size_t escape = text.find('\x1b');
    if (escape == std::string_view::npos) {
      plain.append(text);
      break;
    }
    plain.append(text.substr(0, escape));
    std::size_t end = text.find('m', escape + 1);
    // Without an "m" only the escape character itself goes.
    text.remove_prefix(end == std::string_view::npos ? escape + 1 : end + 1);
  }
  std::string clean = text::remove_control_chars(plain);
  return std::string(infra::codec::trim(clean));
}

std::optional<std::string> last_progress_line(std::string_view text) {
  std::optional<std::string> last;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find_first_of("\r\n", start);
    std::string_view piece =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    std::string stripped = strip_ansi(piece);
    if (!stripped.empty()) last = std::move(stripped);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return last;
}

}  // namespace feature::llm

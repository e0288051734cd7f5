#include "feature/llm/pull.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>

#include "feature/app_context.h"
#include "feature/llm/text_util.h"
#include "infra/codec/paths.h"
#include "infra/codec/unicode.h"
#include "infra/exec/elastic_pool.h"
#include "infra/mutex.h"
#include "infra/process/arguments.h"
#include "infra/stop_link.h"

namespace feature::llm {

using infra::AppError;
using infra::Result;

namespace {

using namespace std::chrono_literals;

constexpr std::chrono::seconds kPullLimit = 900s;
constexpr std::size_t kReadSize = 4096;
constexpr std::size_t kProgressTextLimit = 16384;
// Set once a pull's program has started or failed to; its request waits for that. Shared by
// the request and the pull, either of which may end first.
class StartSignal {
 public:
  void set() EXCLUDES(mutex_) {
    infra::MutexLock lock(mutex_);
    set_ = true;
    changed_.notify_all();
  }
  // Until set(), `limit` or `stop`.
  void wait(std::stop_token stop, std::chrono::milliseconds limit) EXCLUDES(mutex_) {
    infra::UniqueLock lock(mutex_);
    changed_.wait_for(lock, stop, limit, [&]() REQUIRES(mutex_) { return set_; });
  }

 private:
  infra::Mutex mutex_;
  std::condition_variable_any changed_;
  bool set_ GUARDED_BY(mutex_) = false;
};

PullStatus failed(const std::string& model, std::string message, std::string error) {
  return PullStatus{model, std::move(message), std::move(error), false, false};
}

// Keeps the last progress line of the child's standard error as the status message.
class ProgressReader {
 public:
  ProgressReader(const std::string& model, PullStatusStore& store) : model_(model), store_(store) {}

  void feed(std::string_view bytes) {
    undecoded_.append(bytes);
    std::size_t cut = infra::codec::complete_utf8_prefix(undecoded_);
    text_ += infra::codec::from_utf8_lossy(std::string_view(undecoded_).substr(0, cut));
    undecoded_.erase(0, cut);
    if (std::optional<std::string> line = last_progress_line(text_)) {
      store_.update(PullStatus{model_, std::move(*line), std::nullopt, true, false});
    }
    if (text_.size() > kProgressTextLimit) {
      std::size_t last_break = text_.find_last_of("\r\n");
      text_ = last_break == std::string::npos ? std::string() : text_.substr(last_break + 1);
    }
  }

 private:
  const std::string& model_;
  PullStatusStore& store_;
  std::string undecoded_;
  std::string text_;
};

std::string exit_text(const infra::process::ProcessEnd& end) {
  if (std::optional<int> code = end.exit_code()) return "Some(" + std::to_string(*code) + ")";
  return "None";
}

}  // namespace

Result<std::string> request_pull(std::string_view model_text, const feature::AppContext& context,
                                 std::stop_token stop) {
  std::string model(infra::codec::trim(model_text));
  if (model.empty()) return AppError::invalid_params("model is required");
  CORVANE_RETURN_IF_ERROR(infra::process::refuse_option_like("model", model));
  if (context.pull_status().begin(model)) {
    auto signal = std::make_shared<StartSignal>();
    start_pull(model, context, [signal] { signal->set(); });
    signal->wait(std::move(stop), context.limits().pull_start);
  }
  return model;
}

void start_pull(std::string model, const feature::AppContext& context, std::function<void()> started) {
  // The pull outlives its request: it keeps the supervisor and the status record it writes.
  context.stream_pool().post([model = std::move(model), supervisor = context.shared_supervisor(),
                              store = context.shared_pull_status(), started = std::move(started)] {
    run_pull(model, *supervisor, *store, started);
  });
}

void run_pull(const std::string& model, const infra::process::ProcessSupervisor& supervisor,
              PullStatusStore& store, const std::function<void()>& started) {
  using infra::process::Child;
  using infra::process::Stdio;
  // Told after the status says how the start went.
  auto tell_started = [&] {
    if (started) started();
  };
  // The child would see the name cut at the NUL and pull another model than the one reported.
  if (infra::codec::holds_nul(model)) {
    std::string reason = std::strerror(EINVAL);
    store.update(failed(model, "Pull failed: " + reason, "ollama pull failed to start: " + reason));
    tell_started();
    return;
  }
  // Standard output is never read, so it must not be able to fill up and stall the child.
  // The pull outlives its request: a token that never fires, only the 900 s limit.
  infra::process::ChildSpec spec{.cancel = infra::never_stops()};
  spec.program = "ollama";
  spec.args = {"pull", model};
  spec.in = Stdio::inherit;
  spec.out = Stdio::null;
  spec.err = Stdio::pipe;
  spec.timeout = kPullLimit;
  infra::Result<Child> spawned = supervisor.start(spec);
  if (!spawned.ok()) {
    std::string reason = spawned.error().message();
    store.update(failed(model, "Pull failed: " + reason, "ollama pull failed to start: " + reason));
    tell_started();
    return;
  }
  tell_started();
  Child child = std::move(spawned).value();

  // A failed read ends the progress quietly; the outcome still comes from the child's exit.
  ProgressReader progress(model, store);
  while (true) {
    infra::Result<std::optional<std::string>> piece = child.read(Child::Stream::err, kReadSize);
    if (!piece.ok() || !piece->has_value()) break;
    progress.feed(**piece);
  }
  infra::Result<infra::process::ProcessEnd> exit = child.wait();
  if (!exit.ok()) {
    std::string reason = exit.error().message();
    store.update(failed(model, "Pull failed: " + reason, "ollama pull wait failed: " + reason));
    return;
  }
  if (exit->is<infra::process::ProcessEnd::TimedOut>()) {
    store.update(failed(model, "Pull timed out after 15 minutes",
                        "ollama pull " + model + " timed out after 15 minutes \u2014 try `ollama pull " +
                            model + "` in a terminal"));
    return;
  }
  if (exit->success()) {
    store.update(PullStatus{model, "Model pull complete", std::nullopt, false, true});
    return;
  }
  std::string code = exit_text(*exit);
  store.update(failed(model, "Pull failed (exit " + code + ")",
                      "ollama pull " + model + " failed (exit " + code + ")"));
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

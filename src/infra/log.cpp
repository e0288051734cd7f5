#include "infra/log.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include <spdlog/cfg/helpers.h>
#include <spdlog/sinks/sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "infra/codec/ascii.h"
#include "infra/codec/json_writer.h"
#include "infra/codec/unicode.h"
#include "infra/fs/file_io.h"
#include "infra/mutex.h"

namespace infra::log {
namespace {

constexpr const char* kLoggerName = "corvane_sidecar";
// Lines waiting for the writer; past this new lines are dropped and counted. The writer takes
// a whole queue at once and writes it in well under a millisecond, but on a loaded machine
// it may wait tens of milliseconds for a core: at 100,000 lines a second this many cover that
// in about 1.5 MB, so that only a reader that stops reading loses lines.
constexpr std::size_t kQueueLines = 16384;
// How long the writer waits for more lines after a batch before it sleeps until woken.
constexpr std::chrono::milliseconds kGather{1};
constexpr char kDroppedMessage[] = "log lines dropped while output was not read";
// A buffer that grew past this for one long line is given back once that line is written.
constexpr std::size_t kKeptCapacity = 1 << 20;

void release_if_large(std::string& buffer) {
  if (buffer.capacity() > kKeptCapacity) std::string().swap(buffer);
}

// Feeds the logger's lines to the writer. The line format is the writer's own, so spdlog's
// patterns do not apply, and every batch reaches the descriptor whole, so there is nothing to
// flush.
class WriterSink final : public spdlog::sinks::sink {
 public:
  explicit WriterSink(std::shared_ptr<LineWriter> writer) : writer_(std::move(writer)) {}

  void log(const spdlog::details::log_msg& msg) override {
    const auto& level = spdlog::level::to_string_view(msg.level);
    writer_->push(msg.time, {level.data(), level.size()}, {msg.payload.data(), msg.payload.size()});
  }
  void flush() override {}
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

 private:
  std::shared_ptr<LineWriter> writer_;
};

// The writer behind the process's logger, kept so that shutdown() can close it while a thread
// that still holds the logger may push.
std::shared_ptr<LineWriter>& process_writer() {
  static std::shared_ptr<LineWriter> writer;
  return writer;
}

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::debug: return spdlog::level::debug;
    case Level::info: return spdlog::level::info;
    case Level::warn: return spdlog::level::warn;
  }
  return spdlog::level::info;
}

// The logger init() made, read by every event without the registry's lock. Each one made is
// kept for the life of the process, so a thread that read it just before shutdown() can still
// use it (its lines are then ignored).
std::atomic<spdlog::logger*> active_logger{nullptr};
std::vector<std::shared_ptr<spdlog::logger>>& kept_loggers() {
  static std::vector<std::shared_ptr<spdlog::logger>> kept;
  return kept;
}

// Before init() (unit tests) events go to the logger registered under the name, or to a
// default one that stays quiet below warn.
std::shared_ptr<spdlog::logger> registered_logger() {
  static const std::shared_ptr<spdlog::logger> fallback = [] {
    auto l = std::make_shared<spdlog::logger>("fallback", std::make_shared<spdlog::sinks::stdout_sink_mt>());
    l->set_level(spdlog::level::warn);
    return l;
  }();
  auto l = spdlog::get(kLoggerName);
  return l ? l : fallback;
}

// Calls `use` with the logger an event goes to.
template <class Use>
auto with_logger(Use&& use) {
  if (spdlog::logger* l = active_logger.load(std::memory_order_acquire)) return use(*l);
  return use(*registered_logger());
}

// A message that carries outside text (a path) must not break its line.
void append_escaped(std::string& out, std::string_view message) {
  for (char c : message) {
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u != 0x7f) {
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", u);
      out += hex;
    }
  }
}

bool needs_quotes(std::string_view v) {
  if (v.empty()) return true;
  for (unsigned char c : v) {
    if (c <= 0x20 || c == '"' || c == '\\' || c == '=' || c == 0x7f) return true;
  }
  return !codec::is_valid_utf8(v);
}

void append_value(std::string& out, std::string_view v) {
  if (needs_quotes(v)) {
    codec::append_json_string(out, v);
  } else {
    out += v;
  }
}

bool valid_level_name(std::string_view name) {
  static constexpr std::array<std::string_view, 9> kNames = {
      "trace", "debug", "info", "warning", "warn", "error", "err", "critical", "off"};
  std::string lower;
  for (char c : name) {
    if (c != ' ' && c != '\t') lower += codec::ascii_lower(c);
  }
  for (auto n : kNames) {
    if (lower == n) return true;
  }
  return false;
}

}  // namespace

bool valid_filter(std::string_view filter) {
  if (filter.empty()) return false;
  std::size_t start = 0;
  bool any = false;
  while (start <= filter.size()) {
    std::size_t end = filter.find(',', start);
    if (end == std::string_view::npos) end = filter.size();
    std::string_view part = filter.substr(start, end - start);
    if (!part.empty()) {
      std::size_t eq = part.find('=');
      std::string_view level = eq == std::string_view::npos ? part : part.substr(eq + 1);
      if (eq != std::string_view::npos && part.find('=', eq + 1) != std::string_view::npos) return false;
      if (!valid_level_name(level)) return false;
      any = true;
    }
    start = end + 1;
  }
  return any;
}

void init() {
  // One writer thread drains a bounded queue, so a host that stops reading standard output
  // never stalls the thread that logs.
  process_writer() = std::make_shared<LineWriter>(STDOUT_FILENO, kLoggerName, kQueueLines);
  auto l = std::make_shared<spdlog::logger>(kLoggerName, std::make_shared<WriterSink>(process_writer()));
  l->set_level(spdlog::level::debug);
  spdlog::register_logger(l);
  kept_loggers().push_back(l);
  active_logger.store(l.get(), std::memory_order_release);
  // Stray calls through spdlog's own functions land in the same logger and filter.
  spdlog::set_default_logger(l);
  if (const char* env = std::getenv("SPDLOG_LEVEL"); env != nullptr && valid_filter(env)) {
    spdlog::cfg::helpers::load_levels(env);
  }
}

void shutdown() {
  active_logger.store(nullptr, std::memory_order_release);
  spdlog::drop(kLoggerName);
  spdlog::set_default_logger(nullptr);
  if (auto& writer = process_writer()) {
    writer->close();
    writer.reset();
  }
}

bool enabled(Level level) {
  return with_logger([&](spdlog::logger& l) { return l.should_log(to_spdlog(level)); });
}

namespace {

void append_event(std::string& out, std::string_view message, std::initializer_list<Field> fields) {
  append_escaped(out, message);
  for (const auto& f : fields) {
    out += ' ';
    out += f.key;
    out += '=';
    append_value(out, f.value);
  }
}

}  // namespace

std::string format_event(std::string_view message, std::initializer_list<Field> fields) {
  std::string out;
  append_event(out, message, fields);
  return out;
}

void event(Level level, std::string_view message, std::initializer_list<Field> fields) noexcept {
  const auto lv = to_spdlog(level);
  // Out of memory, the line is lost and the caller goes on: a log call never fails it.
  try {
    with_logger([&](spdlog::logger& l) {
      if (!l.should_log(lv)) return;
      // One buffer per thread: a line costs no allocation once the buffer has grown.
      thread_local std::string text;
      text.clear();
      append_event(text, message, fields);
      l.log(spdlog::source_loc{}, lv, spdlog::string_view_t(text.data(), text.size()));
      release_if_large(text);
    });
  } catch (...) {
  }
}

// The queue is two batches: callers append to `pending`, the thread swaps it with `writing`
// (empty, its buffers kept) and formats and writes that while callers go on appending.
struct LineWriter::State {
  struct Entry {
    Clock::time_point time;
    std::string_view level;
    std::size_t offset;  // of the line's text in Batch::texts
    std::size_t size;
  };
  struct Batch {
    std::vector<Entry> entries;
    std::string texts;  // the texts of all entries, one after the other
  };

  State(int fd, std::string name, std::size_t max_lines)
      : fd(fd), name(std::move(name)), max_lines(max_lines) {}

  void run() EXCLUDES(mutex);
  // Formats `writing` into `out` and writes it; false when the write failed.
  bool write_batch() noexcept;
  // Writes the warning that `count` lines were lost; false when the write failed.
  bool write_dropped(std::size_t count) noexcept;
  void append_line(Clock::time_point time, std::string_view level, std::string_view text);
  void append_time(Clock::time_point time);

  const int fd;
  const std::string name;
  const std::size_t max_lines;

  Mutex mutex;
  CondVar wake;
  Batch pending GUARDED_BY(mutex);
  std::size_t dropped GUARDED_BY(mutex) = 0;  // lines lost since the writer started
  std::size_t reported GUARDED_BY(mutex) = 0;  // of those, the ones a warning has counted
  bool sleeping GUARDED_BY(mutex) = false;  // the thread waits on `wake` for a line
  bool stopping GUARDED_BY(mutex) = false;

  // Only the thread touches these.
  Batch writing;
  std::string out;
  std::time_t second = -1;  // the second whose date and time are in `date`
  char date[32] = {};       // "2024-05-01T12:00:00." for `second`
  std::size_t date_size = 0;

  std::thread thread;  // started last, once the members above exist
};

void LineWriter::State::run() {
  UniqueLock lock(mutex);
  for (;;) {
    if (pending.entries.empty() && !stopping) {
      // Lines come in runs: a short nap gathers the next ones into one batch, and no caller
      // pays for waking this thread while it naps. Only a quiet spell ends in a real sleep.
      wake.wait_for(lock, kGather, [this]() REQUIRES(mutex) { return stopping; });
      while (pending.entries.empty() && !stopping) {
        sleeping = true;
        wake.wait(lock);
      }
      sleeping = false;
    }
    if (pending.entries.empty()) return;  // stopping, and everything is written
    std::swap(pending, writing);
    lock.unlock();
    const std::size_t lines = writing.entries.size();
    const bool written = write_batch();
    lock.lock();
    if (!written) dropped += lines;
    if (!pending.entries.empty() || dropped == reported) continue;
    // Caught up: say how many lines were lost since the last warning.
    const std::size_t count = dropped - reported;
    reported = dropped;
    lock.unlock();
    const bool reported_ok = write_dropped(count);
    lock.lock();
    if (!reported_ok) reported -= count;  // tried again once the next batch is written
  }
}

bool LineWriter::State::write_batch() noexcept {
  bool written = false;
  // Out of memory, the batch is lost and counted as a failed write is: the thread goes on.
  try {
    out.clear();
    for (const Entry& e : writing.entries) {
      append_line(e.time, e.level, std::string_view(writing.texts).substr(e.offset, e.size));
    }
    written = !fs::write_all(fd, out);
  } catch (...) {
  }
  writing.entries.clear();
  writing.texts.clear();
  release_if_large(writing.texts);
  release_if_large(out);
  return written;
}

bool LineWriter::State::write_dropped(std::size_t count) noexcept {
  try {
    out.clear();
    std::string text = format_event(kDroppedMessage, {{"count", count}});
    append_line(Clock::now(), "warning", text);
    return !fs::write_all(fd, out);
  } catch (...) {
    return false;
  }
}

void LineWriter::State::append_line(Clock::time_point time, std::string_view level, std::string_view text) {
  append_time(time);
  out += ' ';
  out += level;
  out += ' ';
  out += name;
  out += ": ";
  out += text;
  out += '\n';
}

// "2024-05-01T12:00:00.123456Z": the date and time are formatted once per second.
void LineWriter::State::append_time(Clock::time_point time) {
  const auto micros = std::chrono::floor<std::chrono::microseconds>(time).time_since_epoch().count();
  std::time_t sec = static_cast<std::time_t>(micros / 1000000);
  long long fraction = micros % 1000000;
  if (fraction < 0) {
    fraction += 1000000;
    --sec;
  }
  if (sec != second) {
    std::tm tm{};
    gmtime_r(&sec, &tm);
    int n = std::snprintf(date, sizeof date, "%04d-%02d-%02dT%02d:%02d:%02d.", tm.tm_year + 1900,
                          tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    date_size = n > 0 ? static_cast<std::size_t>(n) : 0;
    second = sec;
  }
  out.append(date, date_size);
  char digits[8];
  for (int i = 5; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + fraction % 10);
    fraction /= 10;
  }
  digits[6] = 'Z';
  out.append(digits, 7);
}

LineWriter::LineWriter(int fd, std::string name, std::size_t max_lines)
    : state_(std::make_unique<State>(fd, std::move(name), max_lines)) {
  state_->thread = std::thread([s = state_.get()] { s->run(); });
}

LineWriter::~LineWriter() { close(); }

void LineWriter::push(Clock::time_point time, std::string_view level, std::string_view text) noexcept {
  State& s = *state_;
  UniqueLock lock(s.mutex);
  if (s.stopping) return;
  if (s.pending.entries.size() >= s.max_lines) {
    ++s.dropped;
    return;
  }
  // Out of memory, the line is dropped and counted as one past the queue's bound is.
  const std::size_t offset = s.pending.texts.size();
  try {
    s.pending.texts += text;
    s.pending.entries.push_back({time, level, offset, text.size()});
  } catch (...) {
    s.pending.texts.resize(offset);
    ++s.dropped;
    return;
  }
  // A thread that is writing takes this line with its next batch without being woken.
  const bool wake = std::exchange(s.sleeping, false);
  lock.unlock();
  if (wake) s.wake.notify_one();
}

void LineWriter::close() {
  State& s = *state_;
  {
    MutexLock lock(s.mutex);
    s.stopping = true;
  }
  s.wake.notify_one();
  if (s.thread.joinable()) s.thread.join();
}

}  // namespace infra::log

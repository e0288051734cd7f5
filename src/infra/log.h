#pragma once
// Structured log events: a message and named fields, written as one text line to standard
// output ("... info corvane_sidecar: sidecar listening port=4711"). Field values that hold
// spaces, quotes or control characters are quoted and escaped, and control characters in the
// message are escaped, so outside text can never forge a line of its own. Every log call of
// the system goes through these functions.

#include <chrono>
#include <concepts>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

namespace infra::log {

enum class Level { debug, info, warn };

struct Field {
  Field(std::string_view k, std::string_view v) : key(k), value(v) {}
  Field(std::string_view k, const char* v) : key(k), value(v) {}
  Field(std::string_view k, const std::string& v) : key(k), value(v) {}
  template <std::integral T>
  Field(std::string_view k, T v) : key(k), value(std::to_string(v)) {}

  std::string_view key;
  std::string value;
};

// Sets up the process's one named logger on standard output, written by a LineWriter (below):
// a caller never waits for the output. The filter comes from SPDLOG_LEVEL ("info",
// "corvane_sidecar=warn", ...); when it is unset or any part of it does not parse, the
// default applies: debug and above.
void init();

// Writes every queued line, then stops the writer; later events go to a plain fallback.
// Call it before the process ends on a failure.
void shutdown();

// Whether an event of this level would be written; lets callers skip building costly fields.
bool enabled(Level level);

// Never fails its caller: a line that finds no memory is lost.
void event(Level level, std::string_view message, std::initializer_list<Field> fields = {}) noexcept;
inline void debug(std::string_view m, std::initializer_list<Field> f = {}) { event(Level::debug, m, f); }
inline void info(std::string_view m, std::initializer_list<Field> f = {}) { event(Level::info, m, f); }
inline void warn(std::string_view m, std::initializer_list<Field> f = {}) { event(Level::warn, m, f); }

// The line body that event() writes after the level: the message and the fields.
std::string format_event(std::string_view message, std::initializer_list<Field> fields);

// True when `filter` is a whole valid SPDLOG_LEVEL value.
bool valid_filter(std::string_view filter);

// Lines from any thread, written to one descriptor by a thread of its own, each as
// "2024-05-01T12:00:00.123456Z info corvane_sidecar: text\n" (UTC, microseconds). A caller
// only copies its line's parts into a queue; the thread takes all that is queued at once and
// writes it with one write, so the cost of formatting and of the system call is shared by the
// lines of a batch. After a batch it waits a millisecond for more before it sleeps, so a line
// reaches the descriptor about a millisecond after push() at most, while the output is read.
// Lines keep the order in which push() was called.
//
// The queue holds at most `max_lines` lines: a line pushed while it is full is dropped and
// counted, never waited for, so a reader that stops reading stalls only this thread. Once the
// thread has written everything queued, it writes one warning with the count of lines dropped
// since the last such warning. Lines of a batch whose write fails, or that finds no memory to be
// formatted in, are counted the same way.
class LineWriter {
 public:
  using Clock = std::chrono::system_clock;

  // `fd` must stay open while the writer lives; `name` is the logger name in every line.
  // Throws std::system_error when the thread cannot be made.
  LineWriter(int fd, std::string name, std::size_t max_lines);
  // Calls close().
  ~LineWriter();
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  // Queues one line. `level` must point to text that outlives the writer (a level's name).
  // Safe from any thread; after close() lines are ignored. A line that finds no memory is
  // dropped and counted as one past the bound is.
  void push(Clock::time_point time, std::string_view level, std::string_view text) noexcept;

  // Writes every line queued so far, then ends the thread. Safe to call more than once.
  void close();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace infra::log

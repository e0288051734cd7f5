#pragma once
// Structured log events: a message and named fields, written as one text line to standard
// output ("... INFO corvane_sidecar: sidecar listening port=4711"). Field values that hold
// spaces, quotes or control characters are quoted and escaped, and control characters in the
// message are escaped, so outside text can never forge a line of its own. Every log call of
// the system goes through these functions.

#include <concepts>
#include <initializer_list>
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

// Sets up the process's one named logger on standard output. Lines go through a bounded queue
// to one writer thread and are flushed line by line; a caller never waits for the output.
// When the queue is full the oldest waiting lines are dropped and counted; once the writer
// has caught up it writes one warning with the count. The filter comes from SPDLOG_LEVEL
// ("info", "corvane_sidecar=warn", ...); when it is unset or any part of it does not parse,
// the default applies: debug and above.
void init();

// Writes every queued line, then stops the writer; later events go to a plain fallback.
// Call it before the process ends on a failure.
void shutdown();

// Whether an event of this level would be written; lets callers skip building costly fields.
bool enabled(Level level);

void event(Level level, std::string_view message, std::initializer_list<Field> fields = {});
inline void debug(std::string_view m, std::initializer_list<Field> f = {}) { event(Level::debug, m, f); }
inline void info(std::string_view m, std::initializer_list<Field> f = {}) { event(Level::info, m, f); }
inline void warn(std::string_view m, std::initializer_list<Field> f = {}) { event(Level::warn, m, f); }

// The line body that event() writes after the level: the message and the fields.
std::string format_event(std::string_view message, std::initializer_list<Field> fields);

// True when `filter` is a whole valid SPDLOG_LEVEL value.
bool valid_filter(std::string_view filter);

}  // namespace infra::log

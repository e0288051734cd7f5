#include "infra/log.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/cfg/helpers.h>
#include <spdlog/details/thread_pool.h>
#include <spdlog/sinks/sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "infra/codec/json_writer.h"
#include "infra/codec/unicode.h"

namespace infra::log {
namespace {

constexpr const char* kLoggerName = "corvane_sidecar";
// Lines waiting for the writer; past this the oldest waiting lines are dropped and counted.
// Every slot is made at start-up with a line buffer of its own (about 400 bytes): 8192 slots
// cost 3 MiB of memory and a fifth of the start-up time, while the writer drains a burst of
// a thousand lines in well under a millisecond.
constexpr std::size_t kQueueLines = 1024;
constexpr char kDroppedMessage[] = "log lines dropped while output was not read";

// The writer thread's queue; the async logger holds it only weakly.
std::shared_ptr<spdlog::details::thread_pool>& writer_pool() {
  static std::shared_ptr<spdlog::details::thread_pool> pool;
  return pool;
}

// Standard output, behind the writer thread: after a line, once the queue has drained, the
// lines dropped since the last report are reported in one warning.
class ReportingSink final : public spdlog::sinks::sink {
 public:
  explicit ReportingSink(std::weak_ptr<spdlog::details::thread_pool> pool)
      : inner_(std::make_shared<spdlog::sinks::stdout_sink_mt>()), pool_(std::move(pool)) {}

  void log(const spdlog::details::log_msg& msg) override {
    inner_->log(msg);
    auto pool = pool_.lock();
    if (!pool || pool->queue_size() != 0) return;
    const std::size_t dropped = pool->overrun_counter();
    if (dropped <= reported_) return;
    const std::string text = format_event(kDroppedMessage, {{"count", dropped - reported_}});
    reported_ = dropped;
    inner_->log(spdlog::details::log_msg(msg.logger_name, spdlog::level::warn, text));
  }
  void flush() override { inner_->flush(); }
  void set_pattern(const std::string& pattern) override { inner_->set_pattern(pattern); }
  void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override {
    inner_->set_formatter(std::move(formatter));
  }

 private:
  std::shared_ptr<spdlog::sinks::stdout_sink_mt> inner_;
  std::weak_ptr<spdlog::details::thread_pool> pool_;
  std::size_t reported_ = 0;  // only the writer thread touches it
};

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::debug: return spdlog::level::debug;
    case Level::info: return spdlog::level::info;
    case Level::warn: return spdlog::level::warn;
  }
  return spdlog::level::info;
}

std::shared_ptr<spdlog::logger> logger() {
  // Before init() (unit tests) events go to a default logger that stays quiet below warn.
  static std::shared_ptr<spdlog::logger> fallback = [] {
    auto l = std::make_shared<spdlog::logger>("fallback", std::make_shared<spdlog::sinks::stdout_sink_mt>());
    l->set_level(spdlog::level::warn);
    return l;
  }();
  auto l = spdlog::get(kLoggerName);
  return l ? l : fallback;
}

// A message that carries outside text (a path) must not break its line.
std::string escape_controls(std::string_view message) {
  std::string out;
  out.reserve(message.size());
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
  return out;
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
    if (c != ' ' && c != '\t') lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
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
  writer_pool() = std::make_shared<spdlog::details::thread_pool>(kQueueLines, 1);
  auto sink = std::make_shared<ReportingSink>(writer_pool());
  auto l = std::make_shared<spdlog::async_logger>(kLoggerName, sink, writer_pool(),
                                                  spdlog::async_overflow_policy::overrun_oldest);
  l->set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%l%$ %n: %v", spdlog::pattern_time_type::utc);
  l->set_level(spdlog::level::debug);
  // Each line is flushed so the host sees events as they happen.
  l->flush_on(spdlog::level::debug);
  spdlog::register_logger(l);
  // Stray calls through spdlog's own functions land in the same logger and filter.
  spdlog::set_default_logger(l);
  if (const char* env = std::getenv("SPDLOG_LEVEL"); env != nullptr && valid_filter(env)) {
    spdlog::cfg::helpers::load_levels(env);
  }
}

void shutdown() {
  spdlog::drop(kLoggerName);
  spdlog::set_default_logger(nullptr);
  // The pool's destructor writes every queued line, then stops its thread.
  writer_pool().reset();
}

bool enabled(Level level) { return logger()->should_log(to_spdlog(level)); }

std::string format_event(std::string_view message, std::initializer_list<Field> fields) {
  std::string out = escape_controls(message);
  for (const auto& f : fields) {
    out += ' ';
    out += f.key;
    out += '=';
    append_value(out, f.value);
  }
  return out;
}

void event(Level level, std::string_view message, std::initializer_list<Field> fields) {
  auto l = logger();
  auto lv = to_spdlog(level);
  if (!l->should_log(lv)) return;
  l->log(lv, "{}", format_event(message, fields));
}

}  // namespace infra::log

#include "infra/log.h"

#include <array>
#include <cstdlib>
#include <memory>

#include <spdlog/cfg/helpers.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "infra/codec/json_writer.h"
#include "infra/codec/unicode.h"

namespace infra::log {
namespace {

constexpr const char* kLoggerName = "corvane_sidecar";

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
  auto sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
  auto l = std::make_shared<spdlog::logger>(kLoggerName, sink);
  l->set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%l%$ %n: %v", spdlog::pattern_time_type::utc);
  l->set_level(spdlog::level::debug);
  // Each line is flushed so the host sees events as they happen.
  l->flush_on(spdlog::level::debug);
  spdlog::register_logger(l);
  if (const char* env = std::getenv("SPDLOG_LEVEL"); env != nullptr && valid_filter(env)) {
    spdlog::cfg::helpers::load_levels(env);
  }
}

bool enabled(Level level) { return logger()->should_log(to_spdlog(level)); }

std::string format_event(std::string_view message, std::initializer_list<Field> fields) {
  std::string out(message);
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

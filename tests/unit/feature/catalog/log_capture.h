#pragma once
// Captures what the system's named logger writes during a test, so WARN lines can be checked.

#include <memory>
#include <string>
#include <vector>

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

namespace feature::catalog::testing {

class LogCapture {
 public:
  LogCapture() : previous_(spdlog::get(kName)) {
    sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256);
    sink_->set_pattern("%l %v");
    auto logger = std::make_shared<spdlog::logger>(kName, sink_);
    logger->set_level(spdlog::level::trace);
    spdlog::drop(kName);
    spdlog::register_logger(logger);
  }
  ~LogCapture() {
    spdlog::drop(kName);
    if (previous_) spdlog::register_logger(previous_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Lines as "warning {message}".
  std::vector<std::string> lines() const {
    std::vector<std::string> out = sink_->last_formatted();
    for (auto& line : out) {
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    }
    return out;
  }

 private:
  static constexpr const char* kName = "corvane_sidecar";
  std::shared_ptr<spdlog::logger> previous_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

}  // namespace feature::catalog::testing

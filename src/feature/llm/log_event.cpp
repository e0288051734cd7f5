#include "feature/llm/log_event.h"

namespace feature::llm {

const infra::codec::Record<LogEvent>& LogEvent::record() {
  static const infra::codec::Record<LogEvent> r{"LogEvent",
                                                {infra::codec::required("log", &LogEvent::log)}};
  return r;
}

infra::Status emit_log(const infra::stream::ChunkSender& sender, std::string_view message) {
  return sender.send(infra::codec::encode_json_text(LogEvent{std::string(message)}) + "\n");
}

}  // namespace feature::llm

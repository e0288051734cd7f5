#include "feature/llm/log_event.h"

#include "infra/stream/ndjson.h"

namespace feature::llm {

const infra::codec::Record<LogEvent>& LogEvent::record() {
  static const infra::codec::Record<LogEvent> r{"LogEvent",
                                                {infra::codec::required("log", &LogEvent::log)}};
  return r;
}

infra::Status emit_log(const infra::stream::ChunkSender& sender, std::string_view message) {
  return sender.send(infra::stream::ndjson_line(infra::codec::encode_ordered(LogEvent{std::string(message)})));
}

}  // namespace feature::llm

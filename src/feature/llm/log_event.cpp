/*
 * Puts a progress message on the call's stream by copying the text into an event whose record
 * names its single key.
 */
#include "feature/llm/log_event.h"


namespace feature::llm {

const infra::codec::Record<LogEvent>& LogEvent::record() {
  static const infra::codec::Record<LogEvent> r{"LogEvent",
                                                {infra::codec::required("log", &LogEvent::log)}};
  return r;
}

infra::Status emit_log(const infra::CallContext& call, std::string_view message) {
  return call.emit(LogEvent{std::string(message)});
}

}  // namespace feature::llm

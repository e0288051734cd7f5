#pragma once
// LogEvent: one progress line {"log": message} on an NDJSON stream.

#include <string>
#include <string_view>

#include "infra/codec/record_fwd.h"

#include "infra/call_context.h"
#include "infra/result.h"

namespace feature::llm {

struct LogEvent {
  std::string log;
  static const infra::codec::Record<LogEvent>& record();
};

// Sends {"log": message} as one line of the call's stream, waiting while the channel is full.
// Fails with Internal "channel closed" when the reader has gone.
infra::Status emit_log(const infra::CallContext& call, std::string_view message);

}  // namespace feature::llm

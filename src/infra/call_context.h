#pragma once
// CallContext: what one command or stream producer needs from its transport.

#include <stop_token>

#include "infra/result.h"
#include "infra/stop_link.h"
#include "infra/stream/channel.h"
#include "infra/stream/event_sink.h"

namespace infra {

struct CallContext {
  // Fires when the client goes away (for a stream also when its channel closes). Passed on to
  // the HTTP client and the supervisor, so an abandoned call ends its outbound request and
  // kills its child. Work that must finish once begun does not pass it on.
  RequiredStop cancel;
  // The stream's event sink; null for a plain command.
  const stream::EventSink* events = nullptr;

  // Sends one event of a stream; fails with Internal "channel closed" once the call is
  // cancelled or when there is no stream.
  template <class T>
  Status emit(const T& event) const {
    if (events == nullptr) return AppError::internal(stream::kChannelClosed);
    return events->emit(event);
  }
  Status send_line(std::string line) const {
    if (events == nullptr) return AppError::internal(stream::kChannelClosed);
    return events->send_line(std::move(line));
  }
  // The stream's last line, never waiting for room (EventSink::send_closing_line).
  Status send_closing_line(std::string line) const {
    if (events == nullptr) return AppError::internal(stream::kChannelClosed);
    return events->send_closing_line(std::move(line));
  }
};

}  // namespace infra

#include "infra/stream/event_sink.h"

namespace infra::stream {

Status EventSink::send_line(std::string line) const {
  if (cancel_.stop_requested()) return AppError::internal(kChannelClosed);
  return sender_.send(std::move(line));
}

}  // namespace infra::stream

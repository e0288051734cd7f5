/*
 * Writes lines through the root sink's channel end, with the cancel token checked before either
 * kind of send.
 */
#include "infra/stream/event_sink.h"

namespace infra::stream {

EventSink EventSink::stopping_on(std::stop_token stop) const {
  // Passing root() instead of this keeps chains flat: a sink derived from a derived one does not
  // depend on the middle one.
  return EventSink(&root(), cancel_, std::move(stop), closing_);
}

EventSink EventSink::closing() const { return EventSink(&root(), cancel_, stop_, true); }

Status EventSink::send_line(std::string line) const {
  if (closing_) return send_closing_line(std::move(line));
  if (cancel_.stop_requested()) return AppError::internal(kChannelClosed);
  return root().sender_.send(std::move(line), stop_);
}

Status EventSink::send_closing_line(std::string line) const {
  if (cancel_.stop_requested()) return AppError::internal(kChannelClosed);
  return root().sender_.send_closing(std::move(line));
}

}  // namespace infra::stream

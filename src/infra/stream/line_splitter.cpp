/*
 * Keeps unread bytes in one buffer, with start_ marking the handed-out part and scanned_ the part
 * already searched. Lines are views into that buffer, and the next append discards the used
 * prefix.
 */
#include "infra/stream/line_splitter.h"

namespace infra::stream {

void LineSplitter::append(std::string_view bytes) {
  if (overflowed_) return;
  // The lines handed out go now, so the buffer holds an incomplete line at most before it grows.
  if (start_ > 0) {
    // Erasing keeps the allocation, so an oversized buffer is replaced by a copy of its pending
    // bytes.
    if (buffer_.capacity() > kKeptCapacity && pending_bytes() + bytes.size() <= kKeptCapacity) {
      buffer_ = buffer_.substr(start_);
    } else {
      buffer_.erase(0, start_);
    }
    start_ = 0;
  }
  buffer_.append(bytes);
}

AppError LineSplitter::overflow() {
  overflowed_ = true;
  std::string().swap(buffer_);
  start_ = 0;
  scanned_ = 0;
  return AppError::internal(exceeds_message(what_, max_line_bytes_));
}

Result<std::optional<std::string_view>> LineSplitter::next_line() {
  if (overflowed_) return overflow();
  // After "ab" gives no line, scanned_ is 2; once "c\n" is appended the search resumes at index 2.
  const std::size_t end = buffer_.find('\n', start_ + scanned_);
  if (end == std::string::npos) {
    scanned_ = buffer_.size() - start_;
    if (scanned_ > max_line_bytes_) return overflow();
    return std::optional<std::string_view>();
  }
  // A carriage return counts towards the bound: "abc\r\n" is 4 bytes and fails a bound of 3.
  if (end - start_ > max_line_bytes_) return overflow();
  std::string_view line(buffer_.data() + start_, end - start_);
  if (line.ends_with('\r')) line.remove_suffix(1);
  start_ = end + 1;
  scanned_ = 0;
  return std::optional<std::string_view>(line);
}

Result<std::optional<std::string>> LineSplitter::take_rest() {
  if (overflowed_ || pending_bytes() > max_line_bytes_) return overflow();
  std::string rest = buffer_.substr(start_);
  buffer_.clear();
  start_ = 0;
  scanned_ = 0;
  if (rest.ends_with('\r')) rest.pop_back();
  if (rest.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(rest));
}

}  // namespace infra::stream

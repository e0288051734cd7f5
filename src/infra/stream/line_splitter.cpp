#include "infra/stream/line_splitter.h"

namespace infra::stream {

void LineSplitter::append(std::string_view bytes) {
  // The lines handed out go now, so the buffer holds an incomplete line at most before it grows.
  if (start_ > 0) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  buffer_.append(bytes);
}

std::optional<std::string_view> LineSplitter::next_line() {
  const std::size_t end = buffer_.find('\n', start_ + scanned_);
  if (end == std::string::npos) {
    scanned_ = buffer_.size() - start_;
    return std::nullopt;
  }
  std::string_view line(buffer_.data() + start_, end - start_);
  if (line.ends_with('\r')) line.remove_suffix(1);
  start_ = end + 1;
  scanned_ = 0;
  return line;
}

std::optional<std::string> LineSplitter::take_rest() {
  std::string rest = buffer_.substr(start_);
  buffer_.clear();
  start_ = 0;
  scanned_ = 0;
  if (rest.ends_with('\r')) rest.pop_back();
  if (rest.empty()) return std::nullopt;
  return rest;
}

}  // namespace infra::stream

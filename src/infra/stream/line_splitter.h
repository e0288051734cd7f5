#pragma once
// LineSplitter: cuts a byte stream that arrives in pieces of any size into lines at line
// feeds. An incomplete line, and with it any character cut by a piece boundary, is carried
// over to the next piece, so a line is only ever handed out whole. A carriage return before
// the line feed is dropped.

#include <string>
#include <string_view>

#include "infra/result.h"

namespace infra::stream {

class LineSplitter {
 public:
  // Hands each complete line to on_line (Status(std::string_view)); stops at its first failure.
  template <class OnLine>
  Status feed(std::string_view bytes, OnLine&& on_line) {
    buffer_.append(bytes);
    std::size_t start = 0;
    std::size_t end;
    Status status;
    while ((end = buffer_.find('\n', start)) != std::string::npos) {
      std::string_view line(buffer_.data() + start, end - start);
      if (line.ends_with('\r')) line.remove_suffix(1);
      start = end + 1;
      status = on_line(line);
      if (!status.ok()) break;
    }
    buffer_.erase(0, start);
    return status;
  }

  // The last line, which ended without a line feed; nothing when it is empty.
  template <class OnLine>
  Status finish(OnLine&& on_line) {
    std::string rest = std::move(buffer_);
    buffer_.clear();
    std::string_view line(rest);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) return ok_status();
    return on_line(line);
  }

 private:
  std::string buffer_;
};

}  // namespace infra::stream

#pragma once
// LineSplitter: cuts a byte stream that arrives in pieces of any size into lines at line
// feeds. An incomplete line, and with it any character cut by a piece boundary, is carried
// over to the next piece, so a line is only ever handed out whole. A carriage return before
// the line feed is dropped. Each byte is searched for a line feed once, however many pieces a
// long line arrives in. Not thread-safe; one reader owns it.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "infra/result.h"

namespace infra::stream {

class LineSplitter {
 public:
  // Adds the next piece of the stream.
  void append(std::string_view bytes);

  // The next complete line, without its line feed; none until one is complete. The view
  // lasts until the next call to this object.
  std::optional<std::string_view> next_line();

  // After the stream's end: the last line, which ended without a line feed; none when it is
  // empty. The splitter is empty afterwards.
  std::optional<std::string> take_rest();

  // The bytes added and not yet handed out as lines (an incomplete line at most, once
  // next_line has given none).
  std::size_t pending_bytes() const { return buffer_.size() - start_; }

  // append, then each complete line to on_line (Status(std::string_view)); stops at its first
  // failure, the lines after it staying for next_line.
  template <class OnLine>
  Status feed(std::string_view bytes, OnLine&& on_line) {
    append(bytes);
    while (auto line = next_line()) {
      Status status = on_line(*line);
      if (!status.ok()) return status;
    }
    return ok_status();
  }

  // take_rest handed to on_line, when there is a last line.
  template <class OnLine>
  Status finish(OnLine&& on_line) {
    std::optional<std::string> rest = take_rest();
    if (!rest) return ok_status();
    return on_line(std::string_view(*rest));
  }

 private:
  std::string buffer_;
  std::size_t start_ = 0;    // where the bytes not yet handed out begin
  std::size_t scanned_ = 0;  // bytes from start_ known to hold no line feed
};

}  // namespace infra::stream

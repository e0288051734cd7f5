#pragma once
// LineSplitter: cuts a byte stream that arrives in pieces of any size into lines at line
// feeds. An incomplete line, and with it any character cut by a piece boundary, is carried
// over to the next piece, so a line is only ever handed out whole. A carriage return before
// the line feed is dropped. Each byte is searched for a line feed once, however many pieces a
// long line arrives in; the memory a long line took goes when the next piece comes. Not
// thread-safe; one reader owns it.
//
// A peer that sends a line without end must not grow the reader with it: each splitter has a
// bound on the bytes of one line (those before its line feed). A line past it, complete or
// not, fails the read with "{what} exceeds N MiB" (what: "line" unless the owner names its
// peer's lines); the splitter frees what it held and fails every later call the same way, and
// its owner ends the connection. The owner states the bound, one for each kind of peer (a
// model server, an MCP server).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "infra/bound.h"
#include "infra/result.h"

namespace infra::stream {

class LineSplitter {
 public:
  // A buffer grown larger than this by a long line is not kept for the short ones after it.
  static constexpr std::size_t kKeptCapacity = 1 << 20;

  explicit LineSplitter(std::size_t max_line_bytes, std::string_view what = "line")
      : max_line_bytes_(max_line_bytes), what_(what) {}

  // Adds the next piece of the stream (the bound is checked by the calls that take lines).
  void append(std::string_view bytes);

  // The next complete line, without its line feed; none until one is complete. The view
  // lasts until the next call to this object. Fails once a line passes the bound.
  Result<std::optional<std::string_view>> next_line();

  // After the stream's end: the last line, which ended without a line feed; none when it is
  // empty. The splitter is empty afterwards. Fails when that line passes the bound.
  Result<std::optional<std::string>> take_rest();

  // The bytes added and not yet handed out as lines (an incomplete line at most, once
  // next_line has given none).
  std::size_t pending_bytes() const { return buffer_.size() - start_; }

  // append, then each complete line to on_line (Status(std::string_view)); stops at its first
  // failure, or a line past the bound, the lines after it staying for next_line.
  template <class OnLine>
  Status feed(std::string_view bytes, OnLine&& on_line) {
    append(bytes);
    while (true) {
      CORVANE_ASSIGN_OR_RETURN(std::optional<std::string_view> line, next_line());
      if (!line) return ok_status();
      Status status = on_line(*line);
      if (!status.ok()) return status;
    }
  }

  // take_rest handed to on_line, when there is a last line.
  template <class OnLine>
  Status finish(OnLine&& on_line) {
    CORVANE_ASSIGN_OR_RETURN(std::optional<std::string> rest, take_rest());
    if (!rest) return ok_status();
    return on_line(std::string_view(*rest));
  }

 private:
  // Frees what the splitter holds and gives the error of a line past the bound.
  AppError overflow();

  std::size_t max_line_bytes_;
  std::string_view what_;  // a literal
  std::string buffer_;
  std::size_t start_ = 0;    // where the bytes not yet handed out begin
  std::size_t scanned_ = 0;  // bytes from start_ known to hold no line feed
  bool overflowed_ = false;
};

}  // namespace infra::stream

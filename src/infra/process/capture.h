#pragma once
// What a run keeps of its child's output, as its caller states it: a stream that is the
// caller's result is held whole up to a cap; a stream of which only the end is used (a log
// tail, the standard error a failure message quotes) is a ring of its last bytes. What lies
// past that is read and dropped as it comes, so a child that writes without end costs the
// sidecar no more than its bound.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace infra::process {

struct StreamKeep {
  enum class Form : std::uint8_t { tail, whole };
  Form form = Form::tail;
  std::size_t bytes = 0;

  // The last `bytes` of the stream, cut at a character boundary once decoded.
  static constexpr StreamKeep tail(std::size_t bytes) { return {Form::tail, bytes}; }
  // The whole stream, up to `bytes`; a byte more ends the run (see run_tracked).
  static constexpr StreamKeep whole(std::size_t bytes) { return {Form::whole, bytes}; }
};

// How much of standard error a run keeps for its failure messages.
inline constexpr std::size_t kErrorTailBytes = 64 * 1024;
// How much of each stream a run keeps whose caller reads output_tail alone.
inline constexpr std::size_t kTailBytes = 8000;

struct OutputKeep {
  StreamKeep out;
  StreamKeep err;

  // Standard output is the caller's result, held whole up to `cap`; standard error is kept
  // for messages, its last kErrorTailBytes.
  static constexpr OutputKeep result(std::size_t cap) {
    return {StreamKeep::whole(cap), StreamKeep::tail(kErrorTailBytes)};
  }
  // Only output_tail is used: the last kTailBytes of each stream.
  static constexpr OutputKeep tail_only() {
    return {StreamKeep::tail(kTailBytes), StreamKeep::tail(kTailBytes)};
  }
};

// One output stream as it is kept. Not thread-safe; the run's reader owns it.
class CapturedStream {
 public:
  explicit CapturedStream(StreamKeep keep) : keep_(keep) {}

  const StreamKeep& keep() const { return keep_; }

  // Whether a tail let bytes of the stream's front go: what it holds is not the whole stream.
  bool lost_front() const { return dropped_front_; }

  // Adds what the child wrote next. False when a whole stream would pass its cap: nothing is
  // added, what it held is freed, and every later call is false too.
  bool append(std::string_view bytes);

  // The text kept, invalid UTF-8 replaced by U+FFFD; a tail at most its bound, beginning at a
  // character boundary. The stream is empty afterwards.
  std::string take_text();

 private:
  StreamKeep keep_;
  std::string bytes_;
  bool dropped_front_ = false;  // a tail let bytes go before what it holds
  bool over_ = false;
};

}  // namespace infra::process

#pragma once
// The bounded channel of byte chunks behind every NDJSON stream. Producers on work threads
// send one chunk per event and block while the channel is full, unless the stop token they
// give fires first; the HTTP session drains it without blocking its I/O thread. When the
// reader has gone, every send fails with Internal "channel closed"; when every sender has
// gone, the reader sees the end after the chunks already queued. A stream's closing line may
// go past the capacity, so that a producer ends even while its reader does not read.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include "infra/result.h"

namespace infra::stream {

inline constexpr char kChannelClosed[] = "channel closed";
// A send that its stop token ended while the channel was full.
inline constexpr char kSendStopped[] = "send stopped";

struct ChannelState;

// The producing end. Copies share one channel (several writers may feed one stream); each
// writer's chunks keep their order. Safe to use from any thread.
class ChunkSender {
 public:
  // Null: an end of no channel, whose sends fail with "channel closed".
  explicit ChunkSender(std::shared_ptr<ChannelState> state);
  ChunkSender(const ChunkSender& other);
  ChunkSender(ChunkSender&& other) noexcept;
  ChunkSender& operator=(ChunkSender other) noexcept;
  ~ChunkSender();

  // Queues one chunk, waiting while the channel is full. Fails with "channel closed" when the
  // receiver is gone, also while waiting, and with "send stopped" when `stop` fires while it
  // waits (or has fired and there is no room).
  Status send(std::string chunk, const std::stop_token& stop = {}) const;

  // Queues the stream's closing line at once, past the capacity if need be (the chunks queued
  // before it are kept, and it comes after them). Fails only with "channel closed".
  Status send_closing(std::string chunk) const;

  // Queues one chunk only when there is room at once, never waiting: for senders on an I/O
  // thread. Fails with "channel closed" or "channel full".
  Status try_send(std::string chunk) const;

  // True once the receiver is gone.
  bool receiver_gone() const;

  // Lets go of this end before the object itself goes away.
  void reset();

 private:
  std::shared_ptr<ChannelState> state_;
};

// The consuming end, owned by one reader.
class ChunkReceiver {
 public:
  enum class Kind { Chunk, Pending, Ended };
  struct Poll {
    Kind kind;
    std::string chunk;  // set when kind is Chunk
  };

  explicit ChunkReceiver(std::shared_ptr<ChannelState> state);
  ChunkReceiver(ChunkReceiver&&) noexcept = default;
  ChunkReceiver& operator=(ChunkReceiver&&) noexcept = default;
  ChunkReceiver(const ChunkReceiver&) = delete;
  ChunkReceiver& operator=(const ChunkReceiver&) = delete;
  // Closes the channel: senders fail from now on. A waker still waiting is dropped uncalled.
  ~ChunkReceiver();

  // Never blocks: the next chunk, Pending while the channel is empty and a sender remains,
  // Ended once it is empty and every sender has gone.
  Poll try_receive();

  // Blocks until a chunk or the end arrives (for readers on their own thread).
  std::optional<std::string> receive();

  // Calls `waker` once, as soon as try_receive would not answer Pending: inline when that
  // holds already, else from the thread that sends or drops the last sender. The waker must
  // not block; a later call replaces a waker that has not fired yet.
  void notify_when_ready(std::function<void()> waker);

  // Gives up reading: queued chunks are dropped, every send fails with "channel closed", and
  // a waker still waiting is called (try_receive then answers Ended).
  void close();

 private:
  void close(bool wake);
  std::shared_ptr<ChannelState> state_;
};

// A channel holding at most `capacity` chunks (at least one).
std::pair<ChunkSender, ChunkReceiver> make_channel(std::size_t capacity);

}  // namespace infra::stream

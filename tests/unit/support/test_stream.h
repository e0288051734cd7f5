#pragma once
// A stream call for producer tests: a channel of the given capacity, its event sink and the
// CallContext a producer receives, with the call's stop token under the test's control.

#include <cstddef>
#include <stop_token>
#include <utility>

#include "infra/call_context.h"
#include "infra/stream/channel.h"
#include "infra/stream/event_sink.h"

namespace test_support {

class TestStream {
 public:
  explicit TestStream(std::size_t capacity) : TestStream(infra::stream::make_channel(capacity)) {}
  TestStream(const TestStream&) = delete;
  TestStream& operator=(const TestStream&) = delete;

  const infra::CallContext& call() const { return call_; }
  infra::stream::ChunkReceiver& receiver() { return receiver_; }
  // Drops the producing end, so a reader sees the end once it has drained the channel.
  void close_sender() { sink_.reset(); }
  // Fires the call's token, as a client that leaves does.
  void cancel() { stop_.request_stop(); }

 private:
  explicit TestStream(std::pair<infra::stream::ChunkSender, infra::stream::ChunkReceiver> ends)
      : receiver_(std::move(ends.second)),
        sink_(std::move(ends.first), stop_.get_token()),
        call_{stop_.get_token(), &sink_} {}

  std::stop_source stop_;
  infra::stream::ChunkReceiver receiver_;
  infra::stream::EventSink sink_;
  infra::CallContext call_;
};

}  // namespace test_support

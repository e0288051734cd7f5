#pragma once
// EventSink: how a stream producer writes its events. Each event is one NDJSON line (compact
// JSON through the record's codec and a line feed), sent as one chunk of the stream's channel.
// Once the call's stop token has fired (the client left, the channel closed) every send fails
// with Internal "channel closed", as a send to a closed channel does.

#include <stop_token>
#include <string>
#include <utility>

#include "infra/codec/record.h"
#include "infra/result.h"
#include "infra/stream/channel.h"
#include "infra/stream/ndjson.h"

namespace infra::stream {

class EventSink {
 public:
  EventSink(ChunkSender sender, std::stop_token cancel)
      : sender_(std::move(sender)), cancel_(std::move(cancel)) {}

  // One record as one line, waiting while the channel is full.
  template <class T>
  Status emit(const T& event) const {
    return send_line(ndjson_line(codec::encode_ordered(event)));
  }

  // A line that is ready (compact JSON and a line feed).
  Status send_line(std::string line) const;

  // Lets go of the channel, so the stream can end once the runner is done with it.
  void reset() { sender_.reset(); }

 private:
  ChunkSender sender_;
  std::stop_token cancel_;
};

}  // namespace infra::stream

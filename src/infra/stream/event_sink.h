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

  // A sink over this one's channel whose waits for room also end when `stop` fires (the work
  // that writes through it was stopped): such a send fails with Internal "send stopped". It
  // holds no end of the channel itself, so resetting this sink still ends the stream; this
  // sink must outlive it.
  EventSink stopping_on(std::stop_token stop) const;
  // A sink over this one's channel whose every line is sent as send_closing_line sends it:
  // for the lines a producer writes once its work is done. The same lifetime rule holds.
  EventSink closing() const;

  // One record as one line, waiting while the channel is full.
  template <class T>
  Status emit(const T& event) const {
    return send_line(record_line(event));
  }

  // A line that is ready (compact JSON and a line feed).
  Status send_line(std::string line) const;
  // The stream's last line: queued at once, past the channel's capacity if need be, so that it
  // reaches a reader that stopped reading once it reads again.
  Status send_closing_line(std::string line) const;

  // Lets go of the channel, so the stream can end once the runner is done with it.
  void reset() { sender_.reset(); }

 private:
  EventSink(const EventSink* base, std::stop_token cancel, std::stop_token stop, bool closing)
      : sender_(nullptr), cancel_(std::move(cancel)), stop_(std::move(stop)), base_(base),
        closing_(closing) {}
  const EventSink& root() const { return base_ != nullptr ? *base_ : *this; }

  ChunkSender sender_;
  std::stop_token cancel_;
  std::stop_token stop_;
  // The sink whose channel end this one writes through; null: its own.
  const EventSink* base_ = nullptr;
  bool closing_ = false;
};

}  // namespace infra::stream

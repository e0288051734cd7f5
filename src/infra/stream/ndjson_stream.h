#pragma once
// The NDJSON stream runner shared by the stream endpoints. A stream route decodes its JSON body
// with the envelope's refusals, opens a bounded channel, starts the producer on the stream
// pool (threads apart from the command pool, so open streams never hold commands up) and
// answers at once with 200 application/x-ndjson whose chunked body is the channel, one event
// line per chunk.
//
// The producer's contract: it gets the decoded request (and whatever its endpoint captured)
// and a CallContext whose stop token fires when the client leaves or the channel closes and whose
// event sink writes its events (call.emit(event)); after the token fired every emit fails with
// Internal "channel closed". A producer that fails gets one final error line from the runner,
// never from itself.

#include <cstddef>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "infra/call_context.h"
#include "infra/http/json_body.h"
#include "infra/http/route.h"
#include "infra/result.h"
#include "infra/stream/channel.h"

namespace infra::exec {
class ElasticPool;
}

namespace infra::stream {

// Writes a stream's events; its error ends the stream with the final error line.
using Producer = std::function<Status(const CallContext&)>;
// The final error line of a stream (compact JSON and a line feed) for a producer's failure.
using ErrorLine = std::function<std::string(const AppError&)>;
// Turns a request body into a producer, or into the HTTP refusal of that body.
using StreamStarter =
    std::function<std::variant<Producer, http::Response>(std::string_view body)>;

// Posts `producer` to `pool` with a channel of `capacity` chunks and returns the response
// whose body drains it. `cancel` is the call's token. A failure, or an exception escaping the
// producer, is sent as error_line's line (a failed send of it is ignored); the stream ends
// when the producer returns.
http::StreamResponse start_ndjson_stream(exec::ElasticPool& pool, std::size_t capacity,
                                         std::stop_token cancel, Producer producer,
                                         ErrorLine error_line);

// A streamed response whose body is what the channel's senders send, chunk by chunk, until the
// last sender has gone; the reader going away closes the channel.
http::StreamResponse channel_response(ChunkReceiver receiver, std::string content_type);

// POST `path`: `starter` decodes the body, then the stream runs as above.
http::Route ndjson_stream_route(std::string path, std::size_t capacity, StreamStarter starter,
                                ErrorLine error_line);

// A stream route whose body decodes as the record `Request`; the producer gets the request
// (taken over) and the call.
template <class Request>
using RequestProducer = std::function<Status(Request, const CallContext&)>;

template <class Request>
http::Route ndjson_stream_route(std::string path, std::size_t capacity,
                                RequestProducer<Request> producer, ErrorLine error_line) {
  StreamStarter starter = [producer = std::move(producer)](std::string_view body)
      -> std::variant<Producer, http::Response> {
    auto decoded = http::decode_json_body<Request>(body);
    if (auto* refusal = std::get_if<http::Response>(&decoded)) return std::move(*refusal);
    auto request = std::make_shared<Request>(std::get<Request>(std::move(decoded)));
    return Producer([request, producer](const CallContext& call) {
      return producer(std::move(*request), call);
    });
  };
  return ndjson_stream_route(std::move(path), capacity, std::move(starter), std::move(error_line));
}

}  // namespace infra::stream

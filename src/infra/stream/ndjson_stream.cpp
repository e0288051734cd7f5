#include "infra/stream/ndjson_stream.h"

#include <exception>

#include <boost/asio/this_coro.hpp>

#include "infra/exec/elastic_pool.h"
#include "infra/log.h"
#include "infra/stream/event_sink.h"

namespace infra::stream {
namespace {

namespace asio = boost::asio;

constexpr std::size_t kBatchBytes = 64 * 1024;

// The response body: chunks of the channel, waited for without blocking the I/O thread.
class ChannelSource final : public http::ChunkSource {
 public:
  explicit ChannelSource(ChunkReceiver receiver) : receiver_(std::move(receiver)) {}

  asio::awaitable<std::optional<std::string>> next() override {
    while (true) {
      ChunkReceiver::Poll poll = receiver_.try_receive();
      if (poll.kind == ChunkReceiver::Kind::Chunk) {
        // Lines already queued go out in one write: the reader sees the same bytes, and a fast
        // producer does not pay one write per line.
        std::string batch = std::move(poll.chunk);
        while (batch.size() < kBatchBytes) {
          ChunkReceiver::Poll more = receiver_.try_receive();
          if (more.kind != ChunkReceiver::Kind::Chunk) break;
          batch += more.chunk;
        }
        co_return batch;
      }
      if (poll.kind == ChunkReceiver::Kind::Ended) co_return std::nullopt;
      co_await until_ready();
    }
  }

  void reader_gone() override { receiver_.close(); }

 private:
  // Resumes on the caller's executor once a chunk, the end, or close() arrives.
  asio::awaitable<void> until_ready() {
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
        [this](auto handler) {
          using Handler = decltype(handler);
          // The channel keeps wakers in a std::function, which must be copyable.
          auto shared = std::make_shared<Handler>(std::move(handler));
          receiver_.notify_when_ready([shared] {
            auto executor = asio::get_associated_executor(*shared);
            asio::post(executor, std::move(*shared));
          });
        },
        asio::use_awaitable);
  }

  ChunkReceiver receiver_;
};

}  // namespace

http::StreamResponse start_ndjson_stream(exec::ElasticPool& pool, std::size_t capacity,
                                         std::stop_token cancel, Producer producer,
                                         ErrorLine error_line) {
  auto [sender, receiver] = make_channel(capacity);
  pool.post([sender = std::move(sender), cancel = std::move(cancel),
             producer = std::move(producer), error_line = std::move(error_line)]() mutable {
    EventSink sink(sender, cancel);
    CallContext call{cancel, &sink};
    Status status = ok_status();
    try {
      status = producer(call);
    } catch (const std::exception& e) {
      log::warn("stream producer failed", {{"error", e.what()}});
      status = AppError::internal(e.what());
    } catch (...) {
      log::warn("stream producer failed", {{"error", "unknown exception"}});
      status = AppError::internal("unknown exception");
    }
    // The last line never waits for a reader that stopped reading: the producer's thread is
    // let go, and the line is there when the reader reads again.
    if (!status.ok()) (void)sender.send_closing(error_line(status.error()));
    // Dropping the last sender ends the body once the reader has drained it.
    sink.reset();
    sender.reset();
  });
  return channel_response(std::move(receiver), "application/x-ndjson");
}

http::StreamResponse channel_response(ChunkReceiver receiver, std::string content_type) {
  http::StreamResponse response;
  response.headers.push_back({"Content-Type", std::move(content_type)});
  response.source = std::make_unique<ChannelSource>(std::move(receiver));
  return response;
}

http::Route ndjson_stream_route(std::string path, std::size_t capacity, StreamStarter starter,
                                ErrorLine error_line) {
  http::Route route;
  route.method = "POST";
  route.path = std::move(path);
  route.body = http::Body::json;
  route.handler = [capacity, starter = std::move(starter),
                   error_line = std::move(error_line)](http::Call& call)
      -> asio::awaitable<http::Reply> {
    std::variant<Producer, http::Response> started = starter(call.request.body);
    if (auto* refusal = std::get_if<http::Response>(&started)) co_return std::move(*refusal);
    co_return start_ndjson_stream(call.streams, capacity, call.cancel,
                                  std::get<Producer>(std::move(started)), error_line);
  };
  return route;
}

}  // namespace infra::stream

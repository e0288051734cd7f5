/*
 * Runs a real server on a loopback port and talks to it over blocking sockets with hand-written
 * HTTP/1.1 requests. The fixture registers a few small routes whose handlers report through shared
 * atomic flags, so a test can see what happened on the server's side as well as what came back on
 * the wire. The tests cover cancelling on disconnect, pipelining, chunked streams, a throwing
 * handler and prefix routes. Those on disconnects first wait for proof that the handler is
 * running, and only then close the socket.
 */
#include "infra/http/server.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

namespace infra::http {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// A stream that yields `count` lines (or forever when count < 0), one every `pause`.
class TickSource final : public ChunkSource {
 public:
  TickSource(int count, std::chrono::milliseconds pause, std::atomic<bool>& gone)
      : count_(count), pause_(pause), gone_(gone) {}

  asio::awaitable<std::optional<std::string>> next() override {
    // An empty optional ends the stream. With a count of 3, sent_ runs through 0, 1 and 2 and the
    // fourth call ends it; a negative count skips that limit.
    if (gone_ || (count_ >= 0 && sent_ == count_)) co_return std::nullopt;
    asio::steady_timer timer(co_await asio::this_coro::executor, pause_);
    co_await timer.async_wait(asio::use_awaitable);
    // Asked again because the reader may have gone during the pause.
    if (gone_) co_return std::nullopt;
    co_return "{\"n\":" + std::to_string(sent_++) + "}\n";
  }
  void reader_gone() override { gone_ = true; }

 private:
  int count_;
  int sent_ = 0;
  std::chrono::milliseconds pause_;
  // Held by reference, so the flag must outlive the source; here it lives in the fixture's Probe.
  std::atomic<bool>& gone_;
};

// Atomic because server threads set these while the test thread polls them.
struct Probe {
  std::atomic<bool> started{false};
  std::atomic<bool> cancelled{false};
  std::atomic<bool> finished{false};
  std::atomic<bool> stream_gone{false};
};

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RouteTable routes;
    Probe* probe = &probe_;
    // Waits on the work pool until the client goes away or `ms` pass.
    routes.add({"POST", "/wait", false, Body::raw, [probe](Call& call) -> asio::awaitable<Reply> {
                  int ms = std::stoi(call.request.body.empty() ? "3000" : call.request.body);
                  // The work runs on another thread, so it takes its own copy of the cancel token
                  // and no reference to `call`.
                  auto cancel = call.cancel;
                  auto work = [probe, cancel, ms] {
                    probe->started = true;
                    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
                    // The token is polled, so a cancel is noticed after about one 5 ms sleep.
                    while (std::chrono::steady_clock::now() < until && !cancel.stop_requested()) {
                      std::this_thread::sleep_for(5ms);
                    }
                    probe->cancelled = cancel.stop_requested();
                    // Must be set after `cancelled`: the test waits for `finished` and then reads
                    // `cancelled` at once.
                    probe->finished = true;
                    return std::string(cancel.stop_requested() ? "cancelled" : "done");
                  };
                  std::string text = co_await run_on_work(call.work, std::move(work));
                  co_return Response::text(200, text);
                }});
    routes.add({"POST", "/stream", false, Body::json, [probe](Call& call) -> asio::awaitable<Reply> {
                  // Only this exact body asks for the endless stream; other bodies give three
                  // lines.
                  int count = call.request.body == "{\"forever\":true}" ? -1 : 3;
                  co_return StreamResponse{200, {}, std::make_unique<TickSource>(count, 10ms, probe->stream_gone)};
                }});
    routes.add({"POST", "/throw", false, Body::raw, [](Call&) -> asio::awaitable<Reply> {
                  throw std::runtime_error("boom");
                  // Not reached, but co_return is what makes the lambda a coroutine, so the
                  // exception arises when it is awaited and not when it is called.
                  co_return Response::empty(200);
                }});
    routes.add({"", "/nest", true, Body::raw, [](Call& call) -> asio::awaitable<Reply> {
                  co_return Response::text(200, call.request.method + " " + call.request.rest);
                }});
    ServerOptions options{2, 2};
    // Must equal the x-sidecar-token value that post() writes.
    options.secret = "tok";
    server_ = std::make_unique<Server>(std::move(routes), std::move(options));
    // Port 0 lets the system choose a free port, so runs side by side do not collide.
    auto port = server_->listen_tcp(0);
    ASSERT_TRUE(port.ok());
    port_ = *port;
    server_->start();
  }

  asio::ip::tcp::socket connect() {
    asio::ip::tcp::socket s(io_);
    s.connect({asio::ip::address_v4::loopback(), port_});
    return s;
  }

  static std::string post(std::string_view path, std::string_view body, std::string_view type = "application/json") {
    // Content-Length is taken from the body, which lets two requests be joined in one write and
    // still be told apart.
    return "POST " + std::string(path) + " HTTP/1.1\r\nHost: x\r\nx-sidecar-token: tok\r\nContent-Type: " +
           std::string(type) + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           std::string(body);
  }

  // Reads until the peer closes or `marker` has arrived.
  static std::size_t count_of(const std::string& text, std::string_view marker) {
    std::size_t count = 0;
    for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) ++count;
    return count;
  }

  // Reads until `marker` has come `times` times (answers may share one read).
  static std::string read_until(asio::ip::tcp::socket& s, std::string_view marker, std::size_t times = 1) {
    std::string out;
    char buf[4096];
    boost::system::error_code ec;
    // The whole text is counted again after each read, so a marker split between two reads is
    // still found. There is no time limit: a peer that stays open and silent blocks the test.
    while (count_of(out, marker) < times) {
      std::size_t n = s.read_some(asio::buffer(buf), ec);
      if (ec) break;
      out.append(buf, n);
    }
    return out;
  }

  template <class Pred>
  static bool eventually(Pred pred, std::chrono::milliseconds limit = 3000ms) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (pred()) return true;
      std::this_thread::sleep_for(5ms);
    }
    // One last look, for a condition that came true during the final sleep.
    return pred();
  }

  // Declared before server_, so it is destroyed after it; the handlers hold a raw pointer to it.
  Probe probe_;
  asio::io_context io_;
  std::unique_ptr<Server> server_;
  std::uint16_t port_ = 0;
};

TEST_F(ServerTest, ClientGoingAwayCancelsTheRunningCall) {
  auto s = connect();
  asio::write(s, asio::buffer(post("/wait", "5000", "text/plain")));
  ASSERT_TRUE(eventually([&] { return probe_.started.load(); }, 10s));
  s.close();
  // The handler would wait 5 s if left alone, longer than the 3 s allowed here, so finishing in
  // time already points to the cancel.
  ASSERT_TRUE(eventually([&] { return probe_.finished.load(); }));
  EXPECT_TRUE(probe_.cancelled);
}

TEST_F(ServerTest, APipelinedRequestIsNotADisconnect) {
  auto s = connect();
  // One write carries both requests, so the second one's bytes can arrive while the first call
  // still runs. They must not be taken for the client leaving.
  asio::write(s, asio::buffer(post("/wait", "200", "text/plain") + post("/wait", "1", "text/plain")));
  std::string out = read_until(s, "done", 2);
  EXPECT_EQ(count_of(out, "HTTP/1.1 200 OK"), 2u) << out;
  EXPECT_EQ(out.find("cancelled"), std::string::npos) << out;
}

TEST_F(ServerTest, StreamIsChunkedNdjsonWithVary) {
  auto s = connect();
  asio::write(s, asio::buffer(post("/stream", "{}")));
  // The zero-length chunk ends a chunked body, so the stream is complete once this marker has
  // come.
  std::string out = read_until(s, "0\r\n\r\n");
  EXPECT_NE(out.find("Content-Type: application/x-ndjson\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Transfer-Encoding: chunked\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Vary: origin, access-control-request-method, access-control-request-headers\r\n"),
            std::string::npos);
  std::string body = out.substr(out.find("\r\n\r\n") + 4);
  // Each line is {"n":0} plus a newline, 7 + 1 = 8 bytes, hence the chunk size 8.
  EXPECT_EQ(body, "8\r\n{\"n\":0}\n\r\n8\r\n{\"n\":1}\n\r\n8\r\n{\"n\":2}\n\r\n0\r\n\r\n");
  // The connection stays usable after the stream.
  asio::write(s, asio::buffer(post("/wait", "1", "text/plain")));
  EXPECT_NE(read_until(s, "done").find("done"), std::string::npos);
}

TEST_F(ServerTest, StreamSourceLearnsWhenTheReaderHasGone) {
  auto s = connect();
  asio::write(s, asio::buffer(post("/stream", "{\"forever\":true}")));
  // Waiting for the second line makes sure the stream is under way before the socket closes.
  read_until(s, "{\"n\":1}");
  s.close();
  EXPECT_TRUE(eventually([&] { return probe_.stream_gone.load(); }));
}

TEST_F(ServerTest, AThrowingHandlerGives500AndTheServerGoesOn) {
  auto s = connect();
  asio::write(s, asio::buffer(post("/throw", "", "text/plain")));
  EXPECT_NE(read_until(s, "\r\n\r\n").find("HTTP/1.1 500"), std::string::npos);
  // A fresh connection, so the check does not depend on whether the first one stays open after the
  // 500.
  auto t = connect();
  asio::write(t, asio::buffer(post("/wait", "1", "text/plain")));
  EXPECT_NE(read_until(t, "done").find("done"), std::string::npos);
}

TEST_F(ServerTest, PrefixRouteSeesTheRestOfThePath) {
  auto s = connect();
  asio::write(s, asio::buffer(post("/nest/a/b?q=1", "", "text/plain")));
  // The handler echoes the method and the rest, so "/nest" has been cut from the path and "/a/b"
  // keeps its leading slash.
  EXPECT_NE(read_until(s, "/a/b").find("POST /a/b"), std::string::npos);
}

}  // namespace
}  // namespace infra::http

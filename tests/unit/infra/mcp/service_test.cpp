#include "infra/mcp/service.h"

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "infra/exec/work_pool.h"
#include "infra/stream/channel.h"

namespace infra::mcp {
namespace {

using namespace std::chrono_literals;
using std::chrono::steady_clock;

// The sessions never call their handler here.
class IdleHandler final : public McpHandler {
 public:
  jsonrpc::Message handle(const jsonrpc::Request& request, std::string*) const override {
    return jsonrpc::result(request.id, jsonrpc::Value::object());
  }
};

class Sessions : public ::testing::Test {
 protected:
  Sessions() {
    McpServiceOptions options;
    options.idle_limit = 1h;
    options.clock = [this] { return now_; };
    sessions_ = std::make_unique<McpSessions>(options);
  }
  steady_clock::time_point now_ = steady_clock::time_point() + 24h;
  std::shared_ptr<const McpHandler> ctx_ = std::make_shared<IdleHandler>();
  std::unique_ptr<McpSessions> sessions_;
};

TEST_F(Sessions, IdsAre32LowerCaseHexDigitsAndFresh) {
  auto a = sessions_->open(ctx_, "2025-11-25");
  auto b = sessions_->open(ctx_, "2025-03-26");
  EXPECT_EQ(a->id.size(), 32u);
  EXPECT_EQ(a->id.find_first_not_of("0123456789abcdef"), std::string::npos) << a->id;
  EXPECT_NE(a->id, b->id);
  EXPECT_EQ(sessions_->find(b->id)->protocol_version, "2025-03-26");
  EXPECT_FALSE(sessions_->find(std::string(32, '0')));
}

TEST_F(Sessions, EndedSessionsAreGone) {
  auto a = sessions_->open(ctx_, "2025-11-25");
  EXPECT_TRUE(sessions_->end(a->id));
  EXPECT_FALSE(sessions_->find(a->id));
  EXPECT_FALSE(sessions_->end(a->id));
  EXPECT_EQ(sessions_->size(), 0u);
}

TEST_F(Sessions, IdleSessionsEndAfterAnHourUnlessTheyStream) {
  auto idle = sessions_->open(ctx_, "2025-11-25");
  auto busy = sessions_->open(ctx_, "2025-11-25");
  auto streaming = sessions_->open(ctx_, "2025-11-25");
  auto [sender, receiver] = stream::make_channel(4);
  ASSERT_EQ(sessions_->attach_stream(streaming->id, std::make_shared<EventStream>(std::move(sender))),
            McpSessions::Attached::Yes);

  now_ += 59min;
  EXPECT_TRUE(sessions_->find(busy->id));  // its idle time starts anew
  now_ += 2min;
  sessions_->sweep();
  EXPECT_FALSE(sessions_->find(idle->id));
  EXPECT_TRUE(sessions_->find(busy->id));
  EXPECT_TRUE(sessions_->find(streaming->id));

  // Once its reader has gone, the streaming session ages like the others.
  receiver.close();
  now_ += 61min;
  sessions_->sweep();
  EXPECT_FALSE(sessions_->find(streaming->id));
  EXPECT_FALSE(sessions_->find(busy->id));
  EXPECT_EQ(sessions_->size(), 0u);
}

TEST_F(Sessions, OneEventStreamPerSessionAndEndingTheSessionEndsIt) {
  auto s = sessions_->open(ctx_, "2025-11-25");
  auto [first_sender, first_receiver] = stream::make_channel(4);
  auto first = std::make_shared<EventStream>(std::move(first_sender));
  ASSERT_EQ(sessions_->attach_stream(s->id, first), McpSessions::Attached::Yes);
  auto [second_sender, second_receiver] = stream::make_channel(4);
  EXPECT_EQ(sessions_->attach_stream(s->id, std::make_shared<EventStream>(std::move(second_sender))),
            McpSessions::Attached::Busy);

  EXPECT_TRUE(first->send(": keep-alive\n\n"));
  auto ended = sessions_->end(s->id);
  ASSERT_TRUE(ended);
  EXPECT_EQ(*ended, first) << "a DELETE waits for the stream it ended";
  EXPECT_FALSE(first->open());
  EXPECT_FALSE(first->send("late"));
  EXPECT_EQ(first_receiver.try_receive().chunk, ": keep-alive\n\n");
  EXPECT_EQ(first_receiver.try_receive().kind, stream::ChunkReceiver::Kind::Ended);
}

TEST_F(Sessions, AStreamWhoseReaderLeftMakesRoomForANewOne) {
  auto s = sessions_->open(ctx_, "2025-11-25");
  auto [sender, receiver] = stream::make_channel(1);
  auto events = std::make_shared<EventStream>(std::move(sender));
  ASSERT_EQ(sessions_->attach_stream(s->id, events), McpSessions::Attached::Yes);
  EXPECT_TRUE(events->send("a"));
  EXPECT_FALSE(events->send("b"));  // full: never waits
  receiver.close();
  auto [again, again_receiver] = stream::make_channel(1);
  EXPECT_EQ(sessions_->attach_stream(s->id, std::make_shared<EventStream>(std::move(again))),
            McpSessions::Attached::Yes);
}

TEST_F(Sessions, AStreamOfASessionEndedMeanwhileIsRefusedAsGoneAndEnds) {
  // A GET that found the session before a DELETE ended it attaches too late.
  auto s = sessions_->open(ctx_, "2025-11-25");
  ASSERT_TRUE(sessions_->end(s->id));
  auto [sender, receiver] = stream::make_channel(1);
  auto late = std::make_shared<EventStream>(std::move(sender));
  EXPECT_EQ(sessions_->attach_stream(s->id, late), McpSessions::Attached::Gone);
  EXPECT_FALSE(late->open());
}

TEST_F(Sessions, ASessionEndedWithoutAStreamHasNoneToWaitFor) {
  auto s = sessions_->open(ctx_, "2025-11-25");
  auto ended = sessions_->end(s->id);
  ASSERT_TRUE(ended);
  EXPECT_EQ(*ended, nullptr);
}

TEST(EventStreamEnd, WaitersHearOnceTheBodyIsOverAndLateOnesAtOnce) {
  auto [sender, receiver] = stream::make_channel(4);
  EventStream events(std::move(sender));
  int early = 0;
  int late = 0;
  events.when_finished([&] { ++early; });
  events.end();
  EXPECT_EQ(early, 0) << "ending the stream is not the end of its body";
  events.finished();
  EXPECT_EQ(early, 1);
  events.when_finished([&] { ++late; });
  EXPECT_EQ(late, 1);
  EXPECT_EQ(early, 1);
}

struct HeaderCase {
  const char* value;  // nullptr: header absent
  bool allowed;
};

void PrintTo(const HeaderCase& c, std::ostream* os) { *os << (c.value ? c.value : "(absent)"); }

std::optional<std::string_view> opt(const char* v) {
  return v == nullptr ? std::nullopt : std::optional<std::string_view>(v);
}

class HostHeader : public ::testing::TestWithParam<HeaderCase> {};
TEST_P(HostHeader, OnlyLoopbackNames) { EXPECT_EQ(is_loopback_host(opt(GetParam().value)), GetParam().allowed); }
INSTANTIATE_TEST_SUITE_P(
    Table, HostHeader,
    ::testing::Values(HeaderCase{"localhost", true}, HeaderCase{"LOCALHOST:8080", true},
                      HeaderCase{"127.0.0.1:1", true}, HeaderCase{"[::1]:65535", true},
                      HeaderCase{"[::1]", true}, HeaderCase{nullptr, false}, HeaderCase{"", false},
                      HeaderCase{"evil.example", false}, HeaderCase{"localhost.evil.example", false},
                      HeaderCase{"127.0.0.2", false}, HeaderCase{"localhost:", false},
                      HeaderCase{"localhost:80x", false}, HeaderCase{"::1", false},
                      HeaderCase{"[::1]x", false}, HeaderCase{"localhost@evil", false},
                      HeaderCase{"0.0.0.0", false}));

class OriginHeader : public ::testing::TestWithParam<HeaderCase> {};
TEST_P(OriginHeader, AbsentOrLoopback) { EXPECT_EQ(is_loopback_origin(opt(GetParam().value)), GetParam().allowed); }
INSTANTIATE_TEST_SUITE_P(
    Table, OriginHeader,
    ::testing::Values(HeaderCase{nullptr, true}, HeaderCase{"http://localhost:3000", true},
                      HeaderCase{"HTTPS://127.0.0.1", true}, HeaderCase{"http://[::1]:9", true},
                      HeaderCase{"null", false}, HeaderCase{"http://evil.example", false},
                      HeaderCase{"file://localhost", false}, HeaderCase{"vscode-webview://abc", false},
                      HeaderCase{"http://localhost.evil.example", false},
                      HeaderCase{"http://localhost/path", false}));

TEST(Accepts, NeedsEveryTypeNamed) {
  EXPECT_TRUE(accepts("application/json, text/event-stream", {"application/json", "text/event-stream"}));
  EXPECT_TRUE(accepts("Text/Event-Stream;q=0.9,application/json", {"application/json", "text/event-stream"}));
  EXPECT_FALSE(accepts("application/json", {"application/json", "text/event-stream"}));
  EXPECT_FALSE(accepts("*/*", {"text/event-stream"}));
  EXPECT_FALSE(accepts(std::nullopt, {"text/event-stream"}));
  EXPECT_FALSE(accepts("text/event-streams", {"text/event-stream"}));
}

TEST(JoinedHeader, RepeatedLinesAreOneListInArrivalOrder) {
  const http::Headers headers = {{"Accept", "application/json"},
                                 {"Host", "localhost"},
                                 {"accept", "text/event-stream;q=1"}};
  EXPECT_EQ(joined_header(headers, "ACCEPT"), "application/json, text/event-stream;q=1");
  EXPECT_TRUE(accepts(joined_header(headers, "accept"), {"application/json", "text/event-stream"}));
  EXPECT_EQ(joined_header(headers, "Host"), "localhost");
  EXPECT_EQ(joined_header(headers, "Origin"), std::nullopt);
}

// ---- which threads read and answer ----

// The pool whose thread runs the code: each pool makes its threads with its name.
thread_local const char* t_pool = "io";

std::function<std::thread(std::function<void()>)> named_threads(const char* name) {
  return [name](std::function<void()> body) {
    return std::thread([name, body = std::move(body)] {
      t_pool = name;
      body();
    });
  };
}

// Answers every request with {}, noting the pool each method was answered on; "slow" waits.
class PoolHandler final : public McpHandler {
 public:
  explicit PoolHandler(std::string version) : version_(std::move(version)) {}
  jsonrpc::Message handle(const jsonrpc::Request& request, std::string* negotiated) const override {
    if (negotiated != nullptr) *negotiated = version_;
    std::lock_guard lock(mutex_);
    answered_on_[request.method] = t_pool;
    return jsonrpc::result(request.id, jsonrpc::Value::object());
  }
  bool waits_outside(const jsonrpc::Request& request) const override { return request.method == "slow"; }
  std::string answered_on(const std::string& method) const {
    std::lock_guard lock(mutex_);
    auto it = answered_on_.find(method);
    return it == answered_on_.end() ? "none" : it->second;
  }

 private:
  std::string version_;
  mutable std::mutex mutex_;
  mutable std::map<std::string, std::string> answered_on_;
};

class McpRoute : public ::testing::Test {
 protected:
  // A POST to the route with `body`, in `session` when given; started on the I/O context.
  struct Posted {
    http::Request request;
    std::optional<http::Response> response;
  };
  std::shared_ptr<Posted> post(std::string body, const std::string& session = {}) {
    auto posted = std::make_shared<Posted>();
    posted->request.method = "POST";
    posted->request.target = posted->request.path = "/mcp";
    posted->request.headers = {{"Host", "localhost"},
                               {"Content-Type", "application/json"},
                               {"Accept", "application/json, text/event-stream"}};
    if (!session.empty()) posted->request.headers.push_back({"Mcp-Session-Id", session});
    posted->request.body = std::move(body);
    boost::asio::co_spawn(
        io_,
        [this, posted]() -> boost::asio::awaitable<void> {
          http::Call call{posted->request, std::stop_token(), work_.get_executor(), elastic_};
          http::Reply reply = co_await route_.handler(call);
          posted->response = std::get<http::Response>(std::move(reply));
        },
        [](std::exception_ptr e) { if (e) std::rethrow_exception(e); });
    return posted;
  }
  http::Response answer(std::string body, const std::string& session = {}) {
    auto posted = post(std::move(body), session);
    io_.restart();
    io_.run();
    return *posted->response;
  }
  std::string open_session() {
    http::Response r = answer(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{}})");
    for (const http::Header& h : r.headers) {
      if (h.name == "Mcp-Session-Id") return h.value;
    }
    ADD_FAILURE() << "no session: " << r.body;
    return {};
  }

  void use_version(std::string version) { version_ = std::move(version); }

  std::string version_ = "2025-11-25";
  std::shared_ptr<PoolHandler> handler_;
  exec::WorkPool work_{{.max_threads = 1, .spawn = named_threads("work")}};
  exec::ElasticPool elastic_{{.max_threads = 2, .spawn = named_threads("elastic")}};
  http::Route route_ = create_mcp_service([this] {
    handler_ = std::make_shared<PoolHandler>(version_);
    return handler_;
  });
  boost::asio::io_context io_{1};
};

TEST_F(McpRoute, ARequestThatMayWaitIsAnsweredOnTheElasticPool) {
  const std::string session = open_session();
  EXPECT_EQ(handler_->answered_on("initialize"), "work");
  for (const char* method : {"quick", "slow"}) {
    http::Response r = answer(std::string(R"({"jsonrpc":"2.0","id":1,"method":")") + method + "\"}", session);
    EXPECT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(r.body, "event: message\ndata: {\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n\n");
  }
  EXPECT_EQ(handler_->answered_on("quick"), "work");
  EXPECT_EQ(handler_->answered_on("slow"), "elastic");
}

TEST_F(McpRoute, ABatchWithARequestThatMayWaitIsAnsweredOnTheElasticPool) {
  use_version("2025-03-26");
  const std::string session = open_session();
  http::Response quick = answer(R"([{"jsonrpc":"2.0","id":1,"method":"first"}])", session);
  EXPECT_EQ(quick.status, 200u) << quick.body;
  http::Response mixed = answer(
      R"([{"jsonrpc":"2.0","id":2,"method":"second"},{"jsonrpc":"2.0","id":3,"method":"slow"}])", session);
  EXPECT_EQ(mixed.status, 200u) << mixed.body;
  EXPECT_EQ(handler_->answered_on("first"), "work");
  EXPECT_EQ(handler_->answered_on("second"), "elastic");
  EXPECT_EQ(handler_->answered_on("slow"), "elastic");
}

// A body past kMcpBodyReadInPlace waits for the work pool to be read; one within it is read at
// once on the I/O thread. Neither names a session, so each is refused once read.
TEST_F(McpRoute, ALargeBodyIsReadOnTheWorkPool) {
  auto notification = [](std::size_t size) {
    std::string body = R"({"jsonrpc":"2.0","method":"notifications/message","params":{"data":")";
    const std::string end = "\"}}";
    body.append(size - body.size() - end.size(), 'x');
    return body + end;
  };
  std::promise<void> release;
  std::promise<void> blocking;
  boost::asio::post(work_.get_executor(), [&] {
    blocking.set_value();
    release.get_future().wait();
  });
  blocking.get_future().wait();

  auto large = post(notification(kMcpBodyReadInPlace + 1));
  auto small = post(notification(kMcpBodyReadInPlace));
  io_.poll();
  ASSERT_TRUE(small->response);
  EXPECT_EQ(small->response->status, 400u);
  EXPECT_FALSE(large->response) << "read on the I/O thread";

  release.set_value();
  io_.restart();
  io_.run();
  ASSERT_TRUE(large->response);
  EXPECT_EQ(large->response->status, 400u);
  EXPECT_NE(large->response->body.find("Mcp-Session-Id header is required"), std::string::npos);
}

}  // namespace
}  // namespace infra::mcp

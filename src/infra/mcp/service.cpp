/*
 * Serves MCP over HTTP at /mcp. The route checks Host and Origin, then hands POST, GET and DELETE
 * to a Service shared by all calls. A successful initialize opens a session in McpSessions, and
 * later messages must name it by its id; a posted request is answered by that session's handler on
 * a pool, as server-sent events. GET attaches the session's one event stream, and DELETE ends the
 * session and that stream. The table and each EventStream have a mutex of their own; the table's
 * may be held while a stream's is taken, so a stream must not call the table under its own lock.
 */
#include "infra/mcp/service.h"

#include <algorithm>
#include <exception>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "infra/codec/ascii.h"
#include "infra/codec/unicode.h"
#include "infra/codec/uuid.h"
#include "infra/log.h"
#include "infra/stream/ndjson_stream.h"

namespace infra::mcp {

namespace asio = boost::asio;
using std::chrono::steady_clock;

// ---------------------------------------------------------------------------------------------
// Event streams and the session table.

bool EventStream::open() const {
  MutexLock lock(mutex_);
  // ended_ is tested first, so the sender is not asked again once end() has reset it.
  return !ended_ && !sender_.receiver_gone();
}

// Lets go of the sender, which closes the channel towards the reader; the body may still be on its
// way out, and finished() tells when it is over.
void EventStream::end() {
  MutexLock lock(mutex_);
  ended_ = true;
  sender_.reset();
}

// Does not wait for the reader: false means the stream has ended or the channel did not take the
// chunk, for example because it is full.
bool EventStream::send(std::string chunk) {
  MutexLock lock(mutex_);
  if (ended_) return false;
  return sender_.try_send(std::move(chunk)).ok();
}

// The callbacks are swapped out under the lock and run after it is released, so that one of them
// may use this stream without deadlock. A second call finds the list empty and runs nothing.
void EventStream::finished() {
  std::vector<std::function<void()>> waiting;
  {
    MutexLock lock(mutex_);
    finished_ = true;
    waiting.swap(on_finished_);
  }
  for (auto& done : waiting) done();
}

// Runs done exactly once: either it is queued before finished() takes the list, or finished_ is
// already set and it runs here, on the caller's thread. Both sides decide under the same mutex, so
// no callback falls in between.
void EventStream::when_finished(std::function<void()> done) {
  {
    MutexLock lock(mutex_);
    if (!finished_) {
      on_finished_.push_back(std::move(done));
      return;
    }
  }
  done();
}

McpSessions::McpSessions(McpServiceOptions options) : options_(std::move(options)) {}

// Every idle time is measured with this one clock, so times from an injected clock and from
// steady_clock never mix.
steady_clock::time_point McpSessions::now() const {
  return options_.clock ? options_.clock() : steady_clock::now();
}

// Sweeps before it inserts, so a table that only sees new sessions still sheds the idle ones. The
// session starts without a stream.
std::shared_ptr<McpSession> McpSessions::open(std::shared_ptr<const McpHandler> handler,
                                              std::string protocol_version) {
  auto session = std::make_shared<McpSession>(codec::random_hex(16), std::move(handler),
                                              std::move(protocol_version));
  const auto at = now();
  MutexLock lock(mutex_);
  sweep_locked(at);
  sessions_.emplace(session->id, Entry{session, at, nullptr});
  return session;
}

// Looking a session up also counts as using it and restarts its idle time. As sweeps are
// throttled, a session just past its limit may still be found, and is then renewed.
std::shared_ptr<McpSession> McpSessions::find(std::string_view id) {
  const auto at = now();
  MutexLock lock(mutex_);
  sweep_locked(at);
  auto it = sessions_.find(std::string(id));
  if (it == sessions_.end()) return nullptr;
  it->second.last_seen = at;
  return it->second.session;
}

// Check and attachment happen under one lock, so of two GETs at the same time only one gets the
// slot. A stream whose reader has gone is no longer open and gives way to the new one.
McpSessions::Attached McpSessions::attach_stream(const std::string& id,
                                                 std::shared_ptr<EventStream> stream) {
  MutexLock lock(mutex_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) {
    // The session may have ended since the caller looked it up. Ending the stream here makes sure
    // it is not left open without an owner.
    stream->end();
    return Attached::Gone;
  }
  if (it->second.stream && it->second.stream->open()) return Attached::Busy;
  it->second.stream = std::move(stream);
  return Attached::Yes;
}

// The outer optional is empty when no such session exists; a null pointer inside it means the
// session had no stream. Of two concurrent calls, one gets the session and the other nullopt.
std::optional<std::shared_ptr<EventStream>> McpSessions::end(std::string_view id) {
  std::shared_ptr<EventStream> stream;
  {
    MutexLock lock(mutex_);
    auto it = sessions_.find(std::string(id));
    if (it == sessions_.end()) return std::nullopt;
    stream = std::move(it->second.stream);
    sessions_.erase(it);
  }
  // Done after the table's lock is released; the session is already out of the table, so no new
  // stream can be attached to it.
  if (stream) stream->end();
  return stream;
}

void McpSessions::sweep() {
  const auto at = now();
  MutexLock lock(mutex_);
  // The zero time point stands for "never swept" and lets this pass through the throttle in
  // sweep_locked.
  last_sweep_ = {};
  sweep_locked(at);
}

// Call with mutex_ held. With an idle limit of 30 minutes it makes a pass at most every minute,
// with one of 20 seconds at most every 20 seconds; calls in between return at once.
void McpSessions::sweep_locked(steady_clock::time_point at) {
  // A full pass at most once a minute (or once per idle limit, when that is shorter).
  const auto every = std::min<steady_clock::duration>(std::chrono::minutes(1), options_.idle_limit);
  if (last_sweep_ != steady_clock::time_point{} && at - last_sweep_ < every) return;
  last_sweep_ = at;
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    const Entry& e = it->second;
    // An open stream keeps its session however long no message comes; once its reader is gone, the
    // idle time since last_seen counts.
    if (at - e.last_seen >= options_.idle_limit && !(e.stream && e.stream->open())) {
      if (e.stream) e.stream->end();
      // erase returns the next iterator, which is why the loop header does not advance.
      it = sessions_.erase(it);
    } else {
      ++it;
    }
  }
}

// Does not sweep, so sessions past their idle limit are counted until a pass removes them.
std::size_t McpSessions::size() {
  MutexLock lock(mutex_);
  return sessions_.size();
}

// ---------------------------------------------------------------------------------------------
// Header checks.

namespace {

using codec::trim_blanks;

// "name" or "name:port" with a loopback name; the text already lower-cased.
bool loopback_authority(std::string_view authority) {
  std::string_view name = authority;
  std::string_view port;
  // An IPv6 address has colons of its own, so the port is looked for only after the closing
  // bracket: "[::1]:8080" splits into "[::1]" and "8080". Without brackets, "::1" splits at its
  // first colon and is refused.
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    name = authority.substr(0, close + 1);
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port = rest.substr(1);
      if (port.empty()) return false;
    }
  } else if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
    name = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    // "localhost:" is refused here, because further down an empty port means that none was given.
    if (port.empty()) return false;
  }
  // An empty port passes, as all_of holds for no characters. Only the form is checked, one to five
  // digits, not the range.
  if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  // Compared whole, so "localhost.example.com" does not pass for "localhost".
  return name == "localhost" || name == "127.0.0.1" || name == "[::1]";
}

}  // namespace

// A missing Host is refused. A request that reached this machine under some other DNS name still
// carries that name here, and is refused as well.
bool is_loopback_host(std::optional<std::string_view> host) {
  if (!host) return false;
  return loopback_authority(codec::ascii_lowercase(trim_blanks(*host)));
}

bool is_loopback_origin(std::optional<std::string_view> origin) {
  // Clients that are not browsers commonly send no Origin, so a missing one passes, unlike a
  // missing Host.
  if (!origin) return true;
  const std::string text = codec::ascii_lowercase(trim_blanks(*origin));
  std::string_view rest = text;
  if (rest.starts_with("http://")) {
    rest.remove_prefix(7);
  } else if (rest.starts_with("https://")) {
    rest.remove_prefix(8);
  } else {
    // This also refuses the origin "null", which browsers send for opaque origins.
    return false;
  }
  return loopback_authority(rest);
}

bool accepts(std::optional<std::string_view> accept, std::initializer_list<std::string_view> types) {
  if (!accept) return false;
  const std::string text = codec::ascii_lowercase(*accept);
  for (std::string_view wanted : types) {
    bool found = false;
    std::string_view rest = text;
    while (!found && !rest.empty()) {
      const std::size_t comma = rest.find(',');
      std::string_view item = rest.substr(0, comma);
      // After the last item the rest becomes empty, which ends the loop.
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      item = trim_blanks(item.substr(0, item.find(';')));
      found = item == wanted;
    }
    if (!found) return false;
  }
  return true;
}

// Repeated header lines mean the same as one line with their values joined by commas, so two
// Accept lines with one type each satisfy accepts(). Nullopt means no such header, which differs
// from one with an empty value.
std::optional<std::string> joined_header(const http::Headers& headers, std::string_view name) {
  std::optional<std::string> joined;
  for (const http::Header& header : headers) {
    if (!codec::equals_ignoring_case(header.name, name)) continue;
    if (joined) {
      *joined += ", ";
      *joined += header.value;
    } else {
      joined = header.value;
    }
  }
  return joined;
}

// ---------------------------------------------------------------------------------------------
// The route.

namespace {

constexpr std::string_view kSessionHeader = "Mcp-Session-Id";
constexpr std::string_view kSessionNotFound = "Session not found";

// The JSON-RPC id is null in each refusal, also where a request with an id was read.
http::Response refusal(unsigned status, std::int64_t code, std::string message) {
  http::Response r =
      http::Response::json(jsonrpc::write(jsonrpc::error(nullptr, code, std::move(message))), status);
  return r;
}

http::Response transport_refusal(unsigned status, std::string message) {
  return refusal(status, jsonrpc::kTransportError, std::move(message));
}

// Parameters are ignored, so "application/json; charset=utf-8" passes.
bool is_json_media_type(std::optional<std::string_view> content_type) {
  if (!content_type) return false;
  std::string_view type = trim_blanks(content_type->substr(0, content_type->find(';')));
  return codec::equals_ignoring_case(type, "application/json");
}

// One data line is enough: compact JSON escapes line breaks within strings and has none between
// tokens. The empty line at the end is what makes a reader dispatch the event.
std::string sse_event(const jsonrpc::Message& message) {
  std::string out = "event: message\ndata: ";
  out += jsonrpc::write(message);
  out += "\n\n";
  return out;
}

// 200 text/event-stream with `events` as its body.
http::Response sse_answer(std::string events) {
  http::Response r;
  r.status = 200;
  r.headers.push_back({"Content-Type", "text/event-stream"});
  r.headers.push_back({"Cache-Control", "no-cache"});
  r.body = std::move(events);
  return r;
}

// Reads the body as read_body does, on the work pool when it is larger than
// kMcpBodyReadInPlace.
asio::awaitable<std::variant<jsonrpc::Message, jsonrpc::Batch, jsonrpc::ReadFailure>> read_request_body(
    http::Call& call) {
  // Read as the protocol library's own server reads a client's text: its clients are
  // JavaScript programs, whose strings may end inside a character.
  auto read = [&body = call.request.body] { return jsonrpc::read_body(body, codec::TextRules::peer); };
  if (call.request.body.size() <= kMcpBodyReadInPlace) co_return read();
  co_return co_await http::run_on_work(call.work, std::move(read));
}

// Runs `work` on the elastic pool when `waits` (it may wait outside the call), else on the work
// pool.
template <class F>
asio::awaitable<std::invoke_result_t<F&>> run_answer(http::Call& call, bool waits, F work) {
  if (waits) co_return co_await http::run_on_pool(call.streams, std::move(work));
  co_return co_await http::run_on_work(call.work, std::move(work));
}

std::string supported_list() {
  std::string out;
  for (std::string_view v : kProtocolVersions) {
    if (!out.empty()) out += ", ";
    out += v;
  }
  return out;
}

// The body of a session's event stream: the channel the session table feeds, and word to the
// stream's EventStream once the connection is done with it (the last chunk written, or the
// reader gone), for which a DELETE waits.
class SessionStreamSource final : public http::ChunkSource {
 public:
  SessionStreamSource(std::unique_ptr<http::ChunkSource> channel, std::shared_ptr<EventStream> events)
      : channel_(std::move(channel)), events_(std::move(events)) {}
  // With copying deleted there is no implicit move either, so one source reports the end of the
  // body exactly once.
  SessionStreamSource(const SessionStreamSource&) = delete;
  SessionStreamSource& operator=(const SessionStreamSource&) = delete;
  // The session destroys the source once it has written the body's end.
  ~SessionStreamSource() override { events_->finished(); }

  asio::awaitable<std::optional<std::string>> next() override { co_return co_await channel_->next(); }
  void reader_gone() override { channel_->reader_gone(); }

 private:
  std::unique_ptr<http::ChunkSource> channel_;
  std::shared_ptr<EventStream> events_;
};

// Resumes once the stream's body is over, or after `limit`.
asio::awaitable<void> until_finished(std::shared_ptr<EventStream> stream, std::chrono::milliseconds limit) {
  auto executor = co_await asio::this_coro::executor;
  // Shared with the callback, which may run long after the limit has passed and this coroutine is
  // gone.
  auto timer = std::make_shared<asio::steady_timer>(executor, limit);
  // The connection's executor runs one handler at a time: the cancel comes after the wait
  // below has begun, or finds the timer expired.
  stream->when_finished([timer, executor] { asio::post(executor, [timer] { timer->cancel(); }); });
  // as_tuple turns the cancel into an error code instead of an exception; cancelled or expired,
  // the caller just goes on.
  co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
}

struct Service {
  Service(McpHandlerFactory factory, McpServiceOptions options)
      : make_handler(std::move(factory)), sessions(std::move(options)) {}
  McpHandlerFactory make_handler;
  McpSessions sessions;

  // The session named by the request, or its refusal.
  std::variant<std::shared_ptr<McpSession>, http::Response> session_of(const http::Request& request) {
    auto id = request.header(kSessionHeader);
    if (!id || id->empty()) {
      return transport_refusal(400, "Bad Request: Mcp-Session-Id header is required");
    }
    auto session = sessions.find(*id);
    if (!session) return transport_refusal(404, std::string(kSessionNotFound));
    if (auto version = request.header("mcp-protocol-version")) {
      if (!is_supported_protocol_version(*version)) {
        return transport_refusal(400, "Bad Request: Unsupported protocol version: " + std::string(*version) +
                                          " (supported versions: " + supported_list() + ")");
      }
    }
    return session;
  }

  asio::awaitable<http::Reply> post(http::Call& call);
  asio::awaitable<http::Reply> post_batch(http::Call& call, jsonrpc::Batch batch);
  asio::awaitable<http::Reply> get(http::Call& call);
  asio::awaitable<http::Reply> remove(http::Call& call);
};

// The headers are checked before the body is parsed, and a batch goes its own way before any
// session is looked up. Of single messages only initialize may come without a session.
asio::awaitable<http::Reply> Service::post(http::Call& call) {
  const http::Request& request = call.request;
  if (!accepts(joined_header(request.headers, "accept"), {"application/json", "text/event-stream"})) {
    co_return transport_refusal(406, "Not Acceptable: Client must accept both application/json and text/event-stream");
  }
  if (!is_json_media_type(request.header("content-type"))) {
    co_return transport_refusal(415, "Unsupported Media Type: Content-Type must be application/json");
  }
  auto read = co_await read_request_body(call);
  if (auto* failure = std::get_if<jsonrpc::ReadFailure>(&read)) {
    co_return refusal(400, failure->code, failure->message);
  }
  if (auto* batch = std::get_if<jsonrpc::Batch>(&read)) co_return co_await post_batch(call, std::move(*batch));
  jsonrpc::Message message = std::get<jsonrpc::Message>(std::move(read));
  auto* req = std::get_if<jsonrpc::Request>(&message);

  if (req != nullptr && req->method == "initialize") {
    // A session initializes once; a second initialize is refused and leaves it as it is. An
    // id the table does not hold (never handed out, or ended) names no session, for initialize
    // as for every other message.
    if (auto id = request.header(kSessionHeader); id && !id->empty()) {
      if (!sessions.find(*id)) co_return transport_refusal(404, std::string(kSessionNotFound));
      co_return refusal(400, jsonrpc::kInvalidRequest, "Invalid Request: Server already initialized");
    }
    // The session's handler is made first and kept only when initialize succeeds.
    std::shared_ptr<const McpHandler> handler = make_handler();
    struct Initialized {
      std::string event;
      bool opened = false;
      std::string negotiated;
    };
    // req points into message, which lives in this coroutine's frame and stays there while the
    // co_await below is suspended.
    auto work = [handler, req] {
      Initialized out;
      jsonrpc::Message answer = handler->handle(*req, &out.negotiated);
      // A handler that answers with an Error opens no session; the client still gets that error as
      // an event with status 200, but no session id.
      out.opened = std::holds_alternative<jsonrpc::Result>(answer);
      out.event = sse_event(answer);
      return out;
    };
    Initialized done = co_await http::run_on_work(call.work, std::move(work));
    http::Response response = sse_answer(std::move(done.event));
    if (done.opened) {
      auto session = sessions.open(handler, std::move(done.negotiated));
      response.headers.push_back({std::string(kSessionHeader), session->id});
    }
    co_return response;
  }

  auto found = session_of(request);
  if (auto* refused = std::get_if<http::Response>(&found)) co_return std::move(*refused);
  auto session = std::get<std::shared_ptr<McpSession>>(std::move(found));
  // A notification, or a client's own result or error, needs no answer: it is acknowledged with
  // 202 and the handler does not see it.
  if (req == nullptr) co_return http::Response::empty(202);

  // The request is taken apart and its answer written where it is worked out, so that a long
  // one is neither freed nor written on the I/O thread.
  const bool waits = session->handler->waits_outside(*req);
  auto work = [session, request = std::move(*req)]() mutable {
    const jsonrpc::Request taken = std::move(request);
    return sse_event(session->handler->handle(taken));
  };
  co_return sse_answer(co_await run_answer(call, waits, std::move(work)));
}

// All or nothing up to the first handler call: the session, its revision, every element and the
// ban on initialize are checked first, so a refused batch has run none of its requests.
asio::awaitable<http::Reply> Service::post_batch(http::Call& call, jsonrpc::Batch batch) {
  auto found = session_of(call.request);
  if (auto* refused = std::get_if<http::Response>(&found)) co_return std::move(*refused);
  auto session = std::get<std::shared_ptr<McpSession>>(std::move(found));
  if (!has_batches(session->protocol_version)) {
    co_return refusal(400, jsonrpc::kInvalidRequest, jsonrpc::kBatchesNotSupported);
  }
  auto read = jsonrpc::read_batch(std::move(batch));
  if (auto* failure = std::get_if<jsonrpc::ReadFailure>(&read)) {
    co_return refusal(400, failure->code, failure->message);
  }
  std::vector<jsonrpc::Request> requests;
  for (jsonrpc::Message& message : std::get<std::vector<jsonrpc::Message>>(read)) {
    auto* req = std::get_if<jsonrpc::Request>(&message);
    // Notifications and answers are dropped here; a batch of nothing else ends in the 202 below.
    if (req == nullptr) continue;
    // A session initializes once, and never in a batch.
    if (req->method == "initialize") {
      co_return refusal(400, jsonrpc::kInvalidRequest, "Invalid Request: Server already initialized");
    }
    requests.push_back(std::move(*req));
  }
  if (requests.empty()) co_return http::Response::empty(202);

  // Each request answered in the batch's order, one event each; on the elastic pool when any
  // of them may wait.
  bool waits = false;
  for (const jsonrpc::Request& req : requests) waits = waits || session->handler->waits_outside(req);
  auto work = [session, requests = std::move(requests)]() mutable {
    // Moved into a local so that the requests are freed on the pool thread when the work ends, not
    // with the closure on the I/O thread.
    const std::vector<jsonrpc::Request> taken = std::move(requests);
    std::string events;
    // One after another, so a later request sees the effects of those before it.
    for (const jsonrpc::Request& req : taken) events += sse_event(session->handler->handle(req));
    return events;
  };
  co_return sse_answer(co_await run_answer(call, waits, std::move(work)));
}

// Sends a comment line every interval until the stream is over.
asio::awaitable<void> keep_alive(std::shared_ptr<EventStream> stream, std::chrono::milliseconds every) {
  // The first comment goes out after one full interval. The coroutine shares ownership of the
  // stream and notices its end only when the timer next fires, so it may outlive the stream by up
  // to one interval.
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_after(every);
    auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    if (!stream->open()) co_return;
    // A reader that lets a whole channel of comments pile up misses one; it is only a comment.
    (void)stream->send(": keep-alive\n\n");
  }
}

asio::awaitable<http::Reply> Service::get(http::Call& call) {
  const http::Request& request = call.request;
  if (!accepts(joined_header(request.headers, "accept"), {"text/event-stream"})) {
    co_return transport_refusal(406, "Not Acceptable: Client must accept text/event-stream");
  }
  auto found = session_of(request);
  if (auto* refused = std::get_if<http::Response>(&found)) co_return std::move(*refused);
  auto session = std::get<std::shared_ptr<McpSession>>(std::move(found));

  // Holds up to 16 chunks that the reader has not yet taken; beyond that, send() returns false
  // rather than waiting.
  auto [sender, receiver] = stream::make_channel(16);
  auto events = std::make_shared<EventStream>(std::move(sender));
  // The slot is claimed before a response is built, so a second GET gets its 409 while the first
  // stream goes on undisturbed.
  switch (sessions.attach_stream(session->id, events)) {
    case McpSessions::Attached::Yes:
      break;
    case McpSessions::Attached::Busy:
      co_return transport_refusal(409, "Conflict: Only one SSE stream is allowed per session");
    case McpSessions::Attached::Gone:
      co_return transport_refusal(404, std::string(kSessionNotFound));
  }
  auto executor = co_await asio::this_coro::executor;
  // Runs beside the response, and nothing awaits it; the completion handler is the one place where
  // an exception from it can show up.
  asio::co_spawn(executor, keep_alive(events, sessions.options().keep_alive), [](std::exception_ptr e) {
    if (e) log::warn("mcp keep-alive failed", {});
  });
  http::StreamResponse response = stream::channel_response(std::move(receiver), "text/event-stream");
  // The channel's own source is moved into the wrapper before the wrapper takes its place. Without
  // the wrapper finished() would never be called, and a DELETE would wait its full limit.
  response.source = std::make_unique<SessionStreamSource>(std::move(response.source), events);
  response.headers.push_back({"Cache-Control", "no-cache"});
  response.headers.push_back({std::string(kSessionHeader), session->id});
  co_return response;
}

asio::awaitable<http::Reply> Service::remove(http::Call& call) {
  auto found = session_of(call.request);
  if (auto* refused = std::get_if<http::Response>(&found)) co_return std::move(*refused);
  // From here on the id is unknown to the table, so requests that still name it get 404 even while
  // this answer waits.
  auto ended = sessions.end(std::get<std::shared_ptr<McpSession>>(found)->id);
  // A client reads its event stream's end before this answer, never the other way round: the
  // answer waits until the end is written, then a moment more (see kStreamEndLead).
  if (ended && *ended) {
    co_await until_finished(*ended, kStreamEndWait);
    asio::steady_timer lead(co_await asio::this_coro::executor, kStreamEndLead);
    co_await lead.async_wait(asio::as_tuple(asio::use_awaitable));
  }
  co_return http::Response::empty(200);
}

}  // namespace

http::Route create_mcp_service(McpHandlerFactory make_handler, McpServiceOptions options) {
  // One Service, and so one session table, behind all calls of the route; the handler's closure
  // keeps it alive.
  auto service = std::make_shared<Service>(std::move(make_handler), std::move(options));
  http::Route route;
  route.method = "";
  route.path = "/mcp";
  route.prefix = true;
  route.body = http::Body::raw;
  route.body_limit = kMcpBodyLimit;
  // The lambda is a coroutine and reaches service through its closure, not through a copy in its
  // frame, so route.handler must outlive the calls it has started.
  route.handler = [service](http::Call& call) -> asio::awaitable<http::Reply> {
    const http::Request& request = call.request;
    // Host and Origin come before everything else, so a refused request neither touches a session
    // nor has its body parsed.
    if (!is_loopback_host(request.header("host"))) {
      co_return transport_refusal(403, "Forbidden: Host header is not a loopback name");
    }
    if (!is_loopback_origin(request.header("origin"))) {
      co_return transport_refusal(403, "Forbidden: Origin is not a loopback origin");
    }
    if (request.method == "POST") co_return co_await service->post(call);
    if (request.method == "GET") co_return co_await service->get(call);
    if (request.method == "DELETE") co_return co_await service->remove(call);
    http::Response r = transport_refusal(405, "Method not allowed");
    // HTTP requires a 405 to name the methods that are allowed; keep this list in step with the
    // branches above.
    r.headers.push_back({"Allow", "GET, POST, DELETE"});
    co_return r;
  };
  return route;
}

}  // namespace infra::mcp

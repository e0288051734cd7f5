#pragma once
// The MCP server at /mcp over the streamable HTTP transport (revision 2025-11-25), with
// sessions. Every HTTP method and path below /mcp reaches this service, behind the token and
// CORS layers:
//   - every request: Host must name localhost, 127.0.0.1 or [::1] (any port, any case) and a
//     present Origin must be http(s) on one of those, else 403;
//   - POST: Content-Type application/json (415), Accept naming application/json and
//     text/event-stream (406; Accept lines sent more than once count as one list); one
//     JSON-RPC message. initialize opens a session (its id in the Mcp-Session-Id answer
//     header), unless it names a session: a live one 400 (-32600), an unknown or ended one
//     404; every other message needs that header (missing 400, unknown or ended 404) and a
//     supported MCP-Protocol-Version when given (400). Text that is not clean UTF-8 (a lone
//     surrogate escape, a byte that begins no character) reads as U+FFFD, as the protocol
//     library's own server reads it. A request is answered 200 text/event-stream with one "message" event;
//     notifications and client answers 202; bad JSON 400 (-32700), a non-message 400
//     (-32600). A batch (at most jsonrpc::kMaxBatch messages) in a session of a revision that
//     has them (has_batches) is answered with one event per request, in its order (202 when
//     it holds none); one that is empty, too long, holds a non-message or an initialize is
//     refused whole (400, -32600), as is any batch of the later revisions;
//   - GET: the session's event stream (Accept text/event-stream, else 406; one per session,
//     else 409), a comment line every keep-alive interval;
//   - DELETE: ends the session and its event stream, and answers 200 once that stream's body
//     is over (its last chunk written, at most kStreamEndWait) and kStreamEndLead more, so
//     that a client never sees its stream cut after the answer.
// The path below /mcp plays no part. Refusals carry a JSON-RPC error with id null. A session
// idle longer than the idle limit, with no event stream open, ends.
// Threads: a small body is read on the I/O thread, a large one on the work pool; requests are
// answered on the work pool, or on the elastic pool when the handler says they may wait
// (McpHandler::waits_outside), and their answers written there too.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "infra/http/route.h"
#include "infra/mcp/handler.h"
#include "infra/mutex.h"
#include "infra/stream/channel.h"

namespace infra::mcp {

// A step's output can be long.
inline constexpr std::size_t kMcpBodyLimit = 64 * 1024 * 1024;
// A body up to this size is read on the I/O thread that received it, a larger one on the work
// pool. Measured here, a message parses at 30 to 100 MB/s: one of 4 KiB (any request but one
// that carries a long text) takes at most about 150 µs, a few hops to a work thread and back,
// where one of kMcpBodyLimit would hold the I/O thread for seconds.
inline constexpr std::size_t kMcpBodyReadInPlace = 4 * 1024;
// How long DELETE waits for the session's event stream to be written out.
inline constexpr std::chrono::seconds kStreamEndWait{5};
// How long after that DELETE's answer waits. The stream's end and the answer reach the client
// on two connections, and a busy client (the protocol's own, fifty sessions at once) read the
// answer first in about half of its sessions when it came at once, in one of twenty after
// 10 ms, in none of 150 after 25 ms. A client that has read the answer and then drops its
// stream reports the stream cut.
inline constexpr std::chrono::milliseconds kStreamEndLead{25};

using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

struct McpServiceOptions {
  std::chrono::milliseconds keep_alive = std::chrono::seconds(15);
  std::chrono::milliseconds idle_limit = std::chrono::hours(1);
  SteadyClock clock;  // steady_clock::now when empty
};

// A session's GET stream, as the session table sees it.
class EventStream {
 public:
  explicit EventStream(stream::ChunkSender sender) : sender_(std::move(sender)) {}
  // Not ended, and its reader is still there.
  bool open() const;
  // Ends the stream: its body ends once what was sent is written.
  void end();
  // Sends without waiting; false when the stream is over (or its reader lags far behind).
  bool send(std::string chunk);

  // The body is over: its last chunk was written, or its reader went away. Called once, by
  // the source the GET answer drains, when the session is done with it.
  void finished();
  // Calls `done` once the body is over: at once when it is, else from the thread that calls
  // finished(). `done` must not block.
  void when_finished(std::function<void()> done);

 private:
  mutable Mutex mutex_;
  stream::ChunkSender sender_ GUARDED_BY(mutex_);
  bool ended_ GUARDED_BY(mutex_) = false;
  bool finished_ GUARDED_BY(mutex_) = false;
  std::vector<std::function<void()>> on_finished_ GUARDED_BY(mutex_);
};

struct McpSession {
  McpSession(std::string session_id, std::shared_ptr<const McpHandler> session_handler,
             std::string version)
      : id(std::move(session_id)), handler(std::move(session_handler)),
        protocol_version(std::move(version)) {}
  const std::string id;
  const std::shared_ptr<const McpHandler> handler;
  const std::string protocol_version;
};

// The in-memory session table.
class McpSessions {
 public:
  explicit McpSessions(McpServiceOptions options);

  // A new session under a fresh id: 32 lower-case hex digits from 16 random bytes.
  std::shared_ptr<McpSession> open(std::shared_ptr<const McpHandler> handler, std::string protocol_version);
  // The live session of that id (its idle time starts anew), or none.
  std::shared_ptr<McpSession> find(std::string_view id);
  // What attach_stream found.
  enum class Attached {
    Yes,
    Busy,  // another event stream of the session is open
    Gone   // the session ended meanwhile (a DELETE between finding it and this); the stream ends
  };
  // Attaches the session's event stream.
  Attached attach_stream(const std::string& id, std::shared_ptr<EventStream> stream);
  // Ends the session and its event stream. None when there was no such session; else the
  // stream it had (null when it never had one).
  std::optional<std::shared_ptr<EventStream>> end(std::string_view id);
  // Ends every session idle past the limit without an open event stream.
  void sweep();
  std::size_t size();

  const McpServiceOptions& options() const { return options_; }

 private:
  struct Entry {
    std::shared_ptr<McpSession> session;
    std::chrono::steady_clock::time_point last_seen;
    std::shared_ptr<EventStream> stream;
  };
  std::chrono::steady_clock::time_point now() const;
  void sweep_locked(std::chrono::steady_clock::time_point now) REQUIRES(mutex_);

  McpServiceOptions options_;
  Mutex mutex_;
  std::unordered_map<std::string, Entry> sessions_ GUARDED_BY(mutex_);
  std::chrono::steady_clock::time_point last_sweep_ GUARDED_BY(mutex_) = {};
};

// Header checks of the transport, each true when the request may go on.
bool is_loopback_host(std::optional<std::string_view> host);
bool is_loopback_origin(std::optional<std::string_view> origin);
// Accept names every one of the media types (parameters and case ignored).
bool accepts(std::optional<std::string_view> accept, std::initializer_list<std::string_view> types);
// The values of every header line of that name joined into one list (", " between them), as a
// repeated header line means; none when there is no such line.
std::optional<std::string> joined_header(const http::Headers& headers, std::string_view name);

// The route of /mcp and everything below it; each session's requests go to the handler that
// `make_handler` made for it.
http::Route create_mcp_service(McpHandlerFactory make_handler, McpServiceOptions options = {});

}  // namespace infra::mcp

#pragma once
// The HTTP/1.1 server that carries every route: a loopback TCP listener and an optional
// Unix-domain-socket listener, both serving one RouteTable.
//
// A request with two Host lines, or an HTTP/1.1 one with none, gets 400 with an empty body and
// ends the connection before any layer sees it. A target in absolute form ("http://HOST/rpc")
// is served as its path, its authority standing for the Host line (400 alike when it holds no
// host as a Host line must). A connection that has not sent a request head within
// request_head_timeout of its start or of its last answer's end is closed (408 first when it
// began one). Every other request passes, from the outside in: the CORS layer (OPTIONS answered here with 200
// and only the Vary header; Vary appended to every other response), the token check (401
// with an empty body unless x-sidecar-token matches the secret), the route lookup (404, 405),
// the body refusals of JSON routes (415, 413, 400) and then the route's handler. A body that
// was not read (a refusal came first) closes the connection after the answer. A stream to an
// HTTP/1.0 client is sent unchunked and ends with the connection.
//
// Threads: I/O threads run the io_context (accept, parse, layers, handlers, writes) and never
// block; the work pool runs commands (route.h: run_on_work), on threads made as calls come
// (one from the start, so a failure to make threads shows when the server is built, as
// std::system_error); stream producers and commands that wait on a program or a peer run on
// the stream pool, which grows on demand to kMaxStreamThreads and lets idle threads go, so open
// streams and slow children never make a command wait. A task that finds the pool at its bound
// waits its turn in arrival order, with one warning "stream waits for a free thread".
//
// A request body is read only once its share of the budget (MemoryBudget::kBodyCharge times
// its length, or its route's body_limit when it comes in chunks) is granted: until then the
// connection reads nothing more, and the peer's data waits in the socket.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "infra/exec/elastic_pool.h"
#include "infra/http/route.h"
#include "infra/memory_budget.h"
#include "infra/result.h"

namespace infra::http {

inline constexpr std::size_t kMaxStreamThreads = 512;
inline constexpr std::chrono::milliseconds kRequestHeadTimeout{30'000};

// The stream pool's settings: the bound above and the warning for a stream that must wait.
// Start-up builds the process's stream pool from them; a server given none makes its own.
exec::ElasticPool::Options stream_pool_options();

struct ServerOptions {
  unsigned io_threads = 0;    // 0: one per core; each runs its own connections
  unsigned work_threads = 0;  // 0: enough for many blocking calls at once
  // The token every request must carry in x-sidecar-token; none refuses every request.
  std::optional<std::string> secret;
  // The pool stream producers run on; the server makes its own when none is given.
  std::shared_ptr<exec::ElasticPool> stream_pool;
  // The process's budget, whose `bodies` pool a request body takes its share of before it is
  // read, and gives back when its handler returns; the server makes its own when none is given.
  std::shared_ptr<MemoryBudget> memory;
  // How long a connection may take to send a request head, counted from its start or from
  // the end of its last answer; then it is closed (after a 408 when a request was begun).
  std::chrono::milliseconds request_head_timeout = kRequestHeadTimeout;
};

class Server {
 public:
  // Makes the I/O threads, each with its reactor's descriptors, and the work pool's first
  // thread; throws std::system_error when the system cannot make them. Nothing is served
  // before start(). Out of descriptors, the accept loops close the connection that has waited
  // longest for a request (idle, or with a request not yet read whole; never one being
  // answered) and take the new one in its place, warning "out of descriptors: closed the
  // connection that waited longest for a request" once and then its repeats (a line a second
  // at most). With no such connection left they log "accept failed" once, count the repeats
  // alike and take the waiting connections as soon as descriptors are free again.
  explicit Server(RouteTable routes, ServerOptions options = {});
  // Stops the I/O threads and the work pool and waits for them; connections are cut.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds 127.0.0.1:port (0 lets the system choose) and accepts once the threads run.
  // Returns the bound port, or the operating system's message as an Internal error.
  Result<std::uint16_t> listen_tcp(std::uint16_t port);

  // Leaves a socket that still answers alone (another running process serves it; fails with
  // "Address already in use"). Otherwise removes whatever file stands at `path` (a folder
  // stays), creates the parent folder,
  // binds, restricts the socket file to its owner (before any client can connect) and
  // accepts. Returns the failure's text as an Internal error.
  Status listen_unix(const std::string& path);

  // listen_unix as a task of its own on an I/O thread: logs "sidecar uds listening" or
  // warns "uds listener stopped"; start-up does not wait for it.
  void serve_unix_socket(std::string path);

  // Lets the I/O threads serve; returns at once.
  void start();
  // Blocks until stop() (never, in the running process).
  void join();
  void stop();

  boost::asio::any_io_executor work_executor();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace infra::http

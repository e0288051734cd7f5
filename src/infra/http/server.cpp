#include "infra/http/server.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <new>
#include <optional>
#include <stop_token>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/system/system_error.hpp>

#include "infra/auth.h"
#include "infra/codec/ascii.h"
#include "infra/exec/cores.h"
#include "infra/exec/elastic_pool.h"
#include "infra/exec/work_pool.h"
#include "infra/http/waiting_connections.h"
#include "infra/log.h"
#include "infra/mutex.h"
#include "infra/repeated_failure.h"
#include "infra/url/url.h"

namespace infra::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using boost::system::error_code;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view kVary =
    "origin, access-control-request-method, access-control-request-headers";
constexpr std::size_t kHeaderLimit = 64 * 1024;
// Unread request bytes are drained before a close, so the peer reads our answer instead of
// a reset; past this much or this long the connection is simply closed.
constexpr std::size_t kDrainLimit = 2 * kBodyLimit;
constexpr auto kDrainTime = std::chrono::seconds(2);
constexpr char kAcceptFailed[] = "accept failed";
constexpr auto kAcceptRetry = std::chrono::milliseconds(50);
constexpr auto kAcceptReportInterval = std::chrono::seconds(1);
// How long the accept loop waits for a connection it closes to be closed: its thread runs the
// close soon, but on a loaded machine not always within one retry's pause.
constexpr auto kCloseWait = std::chrono::seconds(1);
constexpr char kClosedForNewer[] =
    "out of descriptors: closed the connection that waited longest for a request";

using codec::equals_ignoring_case;

// Watches an idle-reading socket while a handler or stream runs: the peer's EOF or reset
// means the client has gone. Bytes waiting (a pipelined request) are not a disconnect.
struct Watch {
  std::stop_source stop;
  bool done = false;
  ChunkSource* stream = nullptr;

  void gone() {
    if (stop.stop_requested()) return;
    stop.request_stop();
    if (stream != nullptr) stream->reader_gone();
  }
};

template <class Socket>
void arm_watch(Socket& socket, std::shared_ptr<Watch> watch) {
  socket.async_wait(Socket::wait_read, [&socket, watch](error_code ec) {
    if (watch->done || ec == asio::error::operation_aborted) return;
    if (!ec) {
      char c;
      ssize_t n = ::recv(socket.native_handle(), &c, 1, MSG_PEEK | MSG_DONTWAIT);
      if (n > 0) return;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        arm_watch(socket, std::move(watch));
        return;
      }
    }
    watch->gone();
  });
}

template <class Socket>
void end_watch(Socket& socket, Watch& watch) {
  watch.done = true;
  error_code ignored;
  socket.cancel(ignored);
}

// A body's share of the budget, on the connection's own thread: the coroutine waits on a timer
// that the grant cancels, or that wakes it now and then should the grant find no memory to say
// so. A grant that comes once the coroutine is gone (the server stopped) gives its share
// straight back.
constexpr auto kShareLook = std::chrono::seconds(1);

struct ShareWait {
  explicit ShareWait(const asio::any_io_executor& ex) : timer(ex) {}
  asio::steady_timer timer;
  Mutex mutex;
  bool waiting GUARDED_BY(mutex) = true;
  std::optional<Result<MemoryPool::Lease>> outcome GUARDED_BY(mutex);

  std::optional<Result<MemoryPool::Lease>> take() EXCLUDES(mutex) {
    MutexLock lock(mutex);
    return std::exchange(outcome, std::nullopt);
  }
  void leave() EXCLUDES(mutex) {
    std::optional<Result<MemoryPool::Lease>> dropped;
    MutexLock lock(mutex);
    waiting = false;
    dropped.swap(outcome);
  }
};

asio::awaitable<Result<MemoryPool::Lease>> take_share(MemoryPool& pool, std::size_t bytes) {
  if (auto now = pool.try_acquire(bytes)) co_return std::move(*now);
  auto wait = std::make_shared<ShareWait>(co_await asio::this_coro::executor);
  struct Leave {
    ShareWait& wait;
    ~Leave() { wait.leave(); }
  } leave{*wait};
  pool.acquire_async(bytes, [wait](Result<MemoryPool::Lease> granted) {
    MutexLock lock(wait->mutex);
    if (!wait->waiting) return;
    wait->outcome.emplace(std::move(granted));
    try {
      asio::post(wait->timer.get_executor(), [wait] { wait->timer.cancel(); });
    } catch (const std::bad_alloc&) {
    }
  });
  for (;;) {
    if (auto granted = wait->take()) co_return std::move(*granted);
    wait->timer.expires_after(kShareLook);
    co_await wait->timer.async_wait(kTuple);
  }
}

// Whether a listening socket at `path` still answers: then another running process serves it.
bool socket_answers(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
  sockaddr_un addr{};
  if (path.size() >= sizeof addr.sun_path) return false;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  int err = errno;
  ::close(fd);
  // A full backlog (EAGAIN) is a live listener too; ECONNREFUSED is a stale file.
  return rc == 0 || err == EAGAIN || err == EINPROGRESS;
}

// Asio opens and accepts sockets without close-on-exec; these two do it with the flag set from
// the start, so no program started meanwhile could inherit a listener or a connection.
template <class Acceptor>
void open_cloexec(Acceptor& acceptor, const typename Acceptor::protocol_type& protocol, error_code& ec) {
  int fd = ::socket(protocol.family(), protocol.type() | SOCK_CLOEXEC, protocol.protocol());
  if (fd < 0) {
    ec.assign(errno, boost::system::system_category());
    return;
  }
  acceptor.assign(protocol, fd, ec);
  if (ec) ::close(fd);
}

// A connection taken with accept4, or the error; `would_block` when none is waiting.
template <class Acceptor>
int accept_cloexec(Acceptor& acceptor, error_code& ec) {
  for (;;) {
    int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return fd;
    // A connection that was reset while it waited is no failure of the listener.
    if (errno == EINTR || errno == ECONNABORTED) continue;
    ec.assign(errno, boost::system::system_category());
    return -1;
  }
}

// One connection: its socket and what its session reads into, shared with what may end its wait
// for a request (the head time-out, the accept loop out of descriptors). Used on the
// connection's own thread only.
template <class Socket>
struct Connection final : WaitingConnection {
  using Clock = std::chrono::steady_clock;

  explicit Connection(Socket s) : socket(std::move(s)), head_timer(socket.get_executor()) {}

  Socket socket;
  beast::flat_buffer buffer;
  asio::steady_timer head_timer;
  bool head_timer_pending = false;
  bool awaiting_head = false;
  Clock::time_point head_deadline{};
  bool head_timed_out = false;

  void close_waiting(std::function<void()> done) override {
    auto self = std::static_pointer_cast<Connection>(shared_from_this());
    asio::post(socket.get_executor(), [self, done = std::move(done)] {
      if (self->waiting()) {
        error_code ignored;
        self->socket.close(ignored);
      }
      done();
    });
  }

  // The next request head must come within `limit`, or reading stops (a read under way and
  // every later one meet the end of the stream) and head_timed_out says why. One timer serves
  // every wait: it is set again only when it fires before the deadline of the wait then under
  // way, so a request costs no timer of its own.
  void wait_for_head(std::chrono::milliseconds limit) {
    head_deadline = Clock::now() + limit;
    awaiting_head = true;
    head_timed_out = false;
    if (!head_timer_pending) set_head_timer();
  }
  void head_arrived() { awaiting_head = false; }

 private:
  void set_head_timer() {
    head_timer_pending = true;
    head_timer.expires_at(head_deadline);
    // Weak: the timer never keeps an ended connection (and its descriptor) alive.
    head_timer.async_wait([weak = weak_from_this()](error_code ec) {
      auto self = std::static_pointer_cast<Connection>(weak.lock());
      if (!self) return;
      self->head_timer_pending = false;
      if (ec || !self->awaiting_head) return;
      if (Clock::now() < self->head_deadline) {
        self->set_head_timer();
        return;
      }
      self->head_timed_out = true;
      error_code ignored;
      self->socket.shutdown(Socket::shutdown_receive, ignored);
    });
  }
};

// The Host line's value becomes `host` (or the line is added, for an HTTP/1.0 request without one).
void set_host(Headers& headers, std::string host) {
  for (auto& h : headers) {
    if (equals_ignoring_case(h.name, "host")) {
      h.value = std::move(host);
      return;
    }
  }
  headers.push_back({"Host", std::move(host)});
}

bool out_of_descriptors(const error_code& ec) {
  return ec == boost::system::errc::too_many_files_open ||
         ec == boost::system::errc::too_many_files_open_in_system;
}

Headers copy_headers(const bhttp::request_header<>& head) {
  Headers out;
  for (const auto& f : head) out.push_back({std::string(f.name_string()), std::string(f.value())});
  return out;
}

}  // namespace

struct Server::Impl {
  static std::shared_ptr<exec::ElasticPool> make_stream_pool() {
    return std::make_shared<exec::ElasticPool>(stream_pool_options());
  }

  Impl(RouteTable r, ServerOptions o)
      : routes(std::move(r)), options(std::move(o)),
        streams(options.stream_pool ? options.stream_pool : make_stream_pool()),
        memory(options.memory ? options.memory : std::make_shared<MemoryBudget>()),
        iocs(make_contexts(options.io_threads)), ioc(*iocs.front()),
        work(std::make_unique<exec::WorkPool>(work_pool_options(options.work_threads))) {
    for (std::size_t i = 0; i < iocs.size(); ++i) {
      waiting.push_back(std::make_unique<WaitingList>());
      waiting_lists.push_back(waiting.back().get());
    }
    for (auto& c : iocs) {
      guards.push_back(asio::make_work_guard(*c));
      // A context's reactor holds descriptors of its own (epoll, an eventfd, a timerfd), made
      // when it first meets a socket: made now, so that a connection taken while the process
      // is out of descriptors needs none but its own (throws std::system_error as the
      // threads do).
      asio::ip::tcp::socket reactor_made(*c);
    }
  }

  // One thread from the start, so a failure to make threads shows at start-up; the others
  // come as calls do and go again when idle.
  static exec::ElasticPool::Options work_pool_options(unsigned threads) {
    exec::ElasticPool::Options options;
    options.max_threads = threads;
    options.min_threads = 1;
    return options;
  }

  static std::vector<std::unique_ptr<asio::io_context>> make_contexts(unsigned n) {
    std::vector<std::unique_ptr<asio::io_context>> out;
    for (unsigned i = 0; i < std::max(1u, n); ++i) out.push_back(std::make_unique<asio::io_context>(1));
    return out;
  }
  // The index of the next connection's context, in turn.
  std::size_t next_context() { return next.fetch_add(1, std::memory_order_relaxed) % iocs.size(); }

  RouteTable routes;
  ServerOptions options;
  // Declared before the I/O contexts: their handlers own the streams' channels, so they are
  // destroyed (and the producers released) before the pool waits for its threads.
  std::shared_ptr<exec::ElasticPool> streams;
  std::shared_ptr<MemoryBudget> memory;
  // The connections waiting for a request, one list per context; declared before the contexts,
  // whose sessions leave their lists as they are destroyed.
  std::vector<std::unique_ptr<WaitingList>> waiting;
  std::vector<WaitingList*> waiting_lists;
  // One context per I/O thread, each run by its thread alone: a connection stays on one thread
  // from accept to close, so a request costs no wake-up of another thread. The first also
  // carries the listeners.
  std::vector<std::unique_ptr<asio::io_context>> iocs;
  asio::io_context& ioc;
  std::atomic<std::size_t> next{0};
  std::unique_ptr<exec::WorkPool> work;  // reset by ~Server once the I/O threads are joined
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
  Mutex mutex;
  std::vector<std::unique_ptr<asio::ip::tcp::acceptor>> tcp_acceptors GUARDED_BY(mutex);
  std::vector<std::unique_ptr<asio::local::stream_protocol::acceptor>> unix_acceptors
      GUARDED_BY(mutex);
  // The I/O threads, made with the server (a failure shows there) and held at the gate
  // until start().
  std::vector<std::thread> threads;
  Mutex gate_mutex;
  CondVar gate;
  bool released GUARDED_BY(gate_mutex) = false;

  void release() EXCLUDES(gate_mutex) {
    {
      MutexLock lock(gate_mutex);
      released = true;
    }
    gate.notify_all();
  }

  void serve(asio::io_context& context) EXCLUDES(gate_mutex) {
    {
      UniqueLock lock(gate_mutex);
      gate.wait(lock, [&]() REQUIRES(gate_mutex) { return released; });
    }
    // A handler that throws must not end the process: log it and keep serving.
    for (;;) {
      try {
        context.run();
        return;
      } catch (const std::exception& e) {
        log::warn("I/O handler failed", {{"error", e.what()}});
      }
    }
  }

  // Serves one connection, which waits for its first request on `place` already.
  template <class Socket>
  asio::awaitable<void> session(std::shared_ptr<Connection<Socket>> connection,
                                std::unique_ptr<WaitingList::Place> place);
  // Serves the request whose head was read; `place` is left once the request is read whole.
  template <class Socket>
  asio::awaitable<bool> serve_one(Socket& socket, beast::flat_buffer& buffer,
                                  bhttp::request_parser<bhttp::empty_body>& head, WaitingList::Place& place);
  template <class Socket>
  asio::awaitable<bool> write_response(Socket& socket, unsigned version, bool keep_alive, Response r);
  template <class Socket>
  asio::awaitable<bool> write_stream(Socket& socket, unsigned version, bool keep_alive,
                                     StreamResponse r, Watch& watch);
  template <class Socket>
  asio::awaitable<void> linger_close(Socket& socket);
  template <class Acceptor>
  asio::awaitable<void> accept_loop(Acceptor& acceptor);
  // Closes the connection that has waited longest for a request, to free its descriptor, and
  // waits until it is closed (kCloseWait at most); false when no connection waits.
  asio::awaitable<bool> close_oldest_waiting(RepeatedFailure& closures);
  // Hands an accepted descriptor to the next I/O context's session; on failure the descriptor
  // is closed.
  template <class Protocol>
  error_code start_session(const Protocol& protocol, int fd);
};

namespace {

void log_escape(std::exception_ptr e) {
  if (!e) return;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    log::warn("connection task failed", {{"error", ex.what()}});
  } catch (...) {
    log::warn("connection task failed", {{"error", "unknown exception"}});
  }
}

}  // namespace

template <class Acceptor>
asio::awaitable<void> Server::Impl::accept_loop(Acceptor& acceptor) {
  error_code endpoint_ec;
  const auto protocol = acceptor.local_endpoint(endpoint_ec).protocol();
  // Out of descriptors the loop retries every kAcceptRetry: the first failure is logged, its
  // repeats are counted, also across the connections taken between them.
  RepeatedFailure failures(
      [](std::string_view error, std::size_t repeats) {
        if (repeats == 0) {
          log::warn(kAcceptFailed, {{"error", error}});
        } else {
          log::warn(kAcceptFailed, {{"error", error}, {"repeats", repeats}});
        }
      },
      kAcceptReportInterval);
  RepeatedFailure closures(
      [](std::string_view text, std::size_t repeats) {
        if (repeats == 0) {
          log::warn(text);
        } else {
          log::warn(text, {{"repeats", repeats}});
        }
      },
      kAcceptReportInterval);
  // Out of memory the loop goes on as out of descriptors: a listener that stopped would leave
  // the sidecar deaf.
  const error_code no_memory = make_error_code(boost::system::errc::not_enough_memory);
  for (;;) {
    error_code ec;
    int fd = accept_cloexec(acceptor, ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      closures.succeeded(RepeatedFailure::Clock::now());
      error_code wait_ec = no_memory;
      try {
        std::tie(wait_ec) = co_await acceptor.async_wait(Acceptor::wait_read, kTuple);
      } catch (const std::bad_alloc&) {
      }
      if (wait_ec == asio::error::operation_aborted) co_return;
      if (!wait_ec) continue;
      ec = wait_ec;
    }
    if (!ec) ec = start_session(protocol, fd);
    if (!ec) {
      failures.succeeded(RepeatedFailure::Clock::now());
      continue;
    }
    if (out_of_descriptors(ec) && co_await close_oldest_waiting(closures)) continue;
    // Out of descriptors and the like: wait a little instead of spinning. A connection waiting
    // in the backlog is taken as soon as a descriptor is free again.
    try {
      failures.failed(ec.message(), RepeatedFailure::Clock::now());
      asio::steady_timer pause(ioc, kAcceptRetry);
      co_await pause.async_wait(kTuple);
    } catch (const std::bad_alloc&) {
    }
  }
}

asio::awaitable<bool> Server::Impl::close_oldest_waiting(RepeatedFailure& closures) {
  std::shared_ptr<WaitingConnection> oldest = WaitingList::take_oldest(waiting_lists);
  if (!oldest) co_return false;
  closures.failed(kClosedForNewer, RepeatedFailure::Clock::now());
  auto closed = std::make_shared<asio::steady_timer>(ioc, kCloseWait);
  oldest->close_waiting([closed] { asio::post(closed->get_executor(), [closed] { closed->cancel(); }); });
  co_await closed->async_wait(kTuple);
  co_return true;
}

template <class Protocol>
error_code Server::Impl::start_session(const Protocol& protocol, int fd) {
  using Socket = typename Protocol::socket;
  error_code ec;
  std::optional<Socket> socket;
  const std::size_t context = next_context();
  try {
    socket.emplace(*iocs[context]);
  } catch (const boost::system::system_error& e) {
    ::close(fd);
    return e.code();
  }
  socket->assign(protocol, fd, ec);
  if (ec) {
    ::close(fd);
    return ec;
  }
  if constexpr (std::is_same_v<Protocol, asio::ip::tcp>) {
    error_code ignored;
    socket->set_option(asio::ip::tcp::no_delay(true), ignored);
  }
  auto ex = socket->get_executor();
  try {
    // Listed from its accept, before its thread first runs it: out of descriptors, a connection
    // just taken is one that may make way.
    auto connection = std::make_shared<Connection<Socket>>(std::move(*socket));
    auto place = std::make_unique<WaitingList::Place>(*waiting[context], connection);
    place->enter();
    asio::co_spawn(ex, session(std::move(connection), std::move(place)), log_escape);
  } catch (const std::bad_alloc&) {
    return make_error_code(boost::system::errc::not_enough_memory);  // the socket closes with it
  }
  return ec;
}

template <class Socket>
asio::awaitable<void> Server::Impl::session(std::shared_ptr<Connection<Socket>> connection,
                                            std::unique_ptr<WaitingList::Place> place) {
  Socket& socket = connection->socket;
  beast::flat_buffer& buffer = connection->buffer;
  for (;;) {
    bhttp::request_parser<bhttp::empty_body> head;
    head.body_limit(boost::none);  // each route decides on its body
    head.header_limit(kHeaderLimit);
    // From the connection's start or the last answer's end, the next head must arrive in time.
    connection->wait_for_head(options.request_head_timeout);
    auto [ec, n] = co_await bhttp::async_read_header(socket, buffer, head, kTuple);
    connection->head_arrived();
    if (ec && connection->head_timed_out) {
      // A request begun and never finished learns why its connection ends; an idle one ends.
      if (buffer.size() > 0) {
        co_await write_response(socket, 11, false, Response::empty(408));
        co_await linger_close(socket);
      }
      co_return;
    }
    if (ec) {
      if (ec == bhttp::error::header_limit) {
        co_await write_response(socket, 11, false, Response::empty(431));
        co_await linger_close(socket);
      } else if (ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category() &&
                 ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message) {
        co_await write_response(socket, 11, false, Response::empty(400));
        co_await linger_close(socket);
      }
      co_return;
    }
    if (!co_await serve_one(socket, buffer, head, *place)) co_return;
    place->enter();
  }
}

template <class Socket>
asio::awaitable<bool> Server::Impl::serve_one(Socket& socket, beast::flat_buffer& buffer,
                                              bhttp::request_parser<bhttp::empty_body>& head,
                                              WaitingList::Place& place) {
  const auto& h = head.get();
  const unsigned version = h.version();
  const bool body_pending = !head.is_done();
  const bool client_keeps = h.keep_alive();

  Request request;
  request.method = std::string(h.method_string());
  request.target = std::string(h.target());
  request.path = request.target.substr(0, request.target.find('?'));
  request.headers = copy_headers(h);

  // A refusal before the body is read: answer, then close so the unread body cannot be
  // taken for the next request.
  auto refuse = [&](Response r) -> asio::awaitable<bool> {
    bool keep = client_keeps && !body_pending;
    bool ok = co_await write_response(socket, version, keep, std::move(r));
    if (!keep) co_await linger_close(socket);
    co_return ok && keep;
  };

  // Which of two Host lines a layer would read is anybody's guess, HTTP/1.1 requires one, and
  // one that names no host as URIs write it is no Host at all: such a request is malformed and
  // ends the connection, before any layer sees it. An HTTP/1.0 request may leave Host out.
  const std::size_t hosts = h.count(bhttp::field::host);
  const bool host_valid = hosts != 1 || url::is_host_field(h.at(bhttp::field::host));
  if (hosts > 1 || (hosts == 0 && version >= 11) || !host_valid) {
    co_await write_response(socket, version, false, Response::empty(400));
    co_await linger_close(socket);
    co_return false;
  }

  // A target in absolute form names its host itself, which then stands for the Host line: it
  // is served as its origin form when it names a host as a Host line must, else refused alike.
  if (auto absolute = split_absolute_target(request.target)) {
    if (absolute->authority.empty() || !url::is_host_field(absolute->authority)) {
      co_await write_response(socket, version, false, Response::empty(400));
      co_await linger_close(socket);
      co_return false;
    }
    request.target = std::move(absolute->origin_form);
    request.path = request.target.substr(0, request.target.find('?'));
    set_host(request.headers, std::move(absolute->authority));
  }

  // CORS layer: OPTIONS never reaches the token check or a route.
  if (request.method == "OPTIONS") co_return co_await refuse(Response::empty(200));

  // Token layer.
  if (!authorize(options.secret, token_from_header(request.header("x-sidecar-token")))) {
    co_return co_await refuse(Response::empty(401));
  }

  auto match = routes.match(request.method, request.path);
  if (match.outcome == RouteTable::Outcome::not_found) co_return co_await refuse(Response::empty(404));
  if (match.outcome == RouteTable::Outcome::method_not_allowed) {
    Response r = Response::empty(405);
    r.headers.push_back({"Allow", match.allow});
    co_return co_await refuse(std::move(r));
  }
  const Route& route = *match.route;
  if (route.prefix) request.rest = request.path.substr(route.path.size());

  if (route.body == Body::json && !is_json_content_type(request.header("content-type"))) {
    co_return co_await refuse(unsupported_media_type());
  }

  MemoryPool::Lease body_share;
  if (body_pending) {
    if (auto length = head.content_length(); length && *length > route.body_limit) {
      co_return co_await refuse(body_too_large());
    }
    // Waits for its turn before the peer is told to go on.
    const std::size_t bound = head.content_length().value_or(route.body_limit);
    auto share = co_await take_share(memory->bodies, MemoryBudget::kBodyCharge * bound);
    if (!share.ok()) co_return co_await refuse(body_too_large());
    body_share = std::move(share).value();
    if (auto expect = request.header("expect"); expect && equals_ignoring_case(*expect, "100-continue")) {
      bhttp::response<bhttp::empty_body> go_on{bhttp::status::continue_, version};
      auto [ec, n] = co_await bhttp::async_write(socket, go_on, kTuple);
      if (ec) co_return false;
    }
    bhttp::request_parser<bhttp::string_body> full{std::move(head)};
    full.body_limit(route.body_limit);
    auto [ec, n] = co_await bhttp::async_read(socket, buffer, full, kTuple);
    if (ec == bhttp::error::body_limit) {
      co_await write_response(socket, version, false, body_too_large());
      co_await linger_close(socket);
      co_return false;
    }
    if (ec) {
      co_await write_response(socket, version, false, body_unreadable(ec.message()));
      co_return false;
    }
    request.body = std::move(full.get().body());
    body_share.shrink_to(MemoryBudget::kBodyCharge * request.body.size());
  }

  // Read whole: from here the connection is answered, which no shortage of descriptors cuts.
  place.leave();
  auto watch = std::make_shared<Watch>();
  arm_watch(socket, watch);
  Call call{request, watch->stop.get_token(), work->get_executor(), *streams};

  std::optional<Reply> reply;
  try {
    reply.emplace(co_await route.handler(call));
  } catch (const std::exception& e) {
    log::warn("request handler failed", {{"path", request.path}, {"error", e.what()}});
  }
  // What was read and decoded from the body is gone with the handler's call.
  request.body = std::string();
  body_share.reset();
  if (!reply) {
    end_watch(socket, *watch);
    co_await write_response(socket, version, false, Response::empty(500));
    co_return false;
  }

  bool ok = false;
  bool keep = client_keeps;
  if (auto* whole = std::get_if<Response>(&*reply)) {
    end_watch(socket, *watch);
    ok = co_await write_response(socket, version, keep, std::move(*whole));
  } else {
    // HTTP/1.0 has no chunks: the stream's end is the connection's end.
    keep = keep && version >= 11;
    ok = co_await write_stream(socket, version, keep, std::move(std::get<StreamResponse>(*reply)),
                               *watch);
    end_watch(socket, *watch);
  }
  // Without keep-alive the answer ends the connection: a client reading to end of stream
  // must see it now, not when it gives up.
  if (ok && !keep) {
    error_code ignored;
    socket.shutdown(Socket::shutdown_send, ignored);
  }
  co_return ok && keep;
}

template <class Socket>
asio::awaitable<bool> Server::Impl::write_response(Socket& socket, unsigned version, bool keep_alive,
                                                   Response r) {
  bhttp::response<bhttp::string_body> res;
  res.version(version);
  res.result(r.status);
  for (auto& hdr : r.headers) res.insert(hdr.name, hdr.value);
  res.insert(bhttp::field::vary, kVary);
  res.body() = std::move(r.body);
  res.keep_alive(keep_alive);
  res.prepare_payload();
  auto [ec, n] = co_await bhttp::async_write(socket, res, kTuple);
  co_return !ec;
}

template <class Socket>
asio::awaitable<bool> Server::Impl::write_stream(Socket& socket, unsigned version, bool keep_alive,
                                                 StreamResponse r, Watch& watch) {
  bhttp::response<bhttp::empty_body> res;
  res.version(version);
  res.result(r.status);
  bool typed = false;
  for (auto& hdr : r.headers) {
    typed = typed || equals_ignoring_case(hdr.name, "content-type");
    res.insert(hdr.name, hdr.value);
  }
  if (!typed) res.set(bhttp::field::content_type, "application/x-ndjson");
  res.insert(bhttp::field::vary, kVary);
  res.keep_alive(keep_alive);
  // Said outright, also to HTTP/1.0 clients (for which close is only the default).
  if (!keep_alive) res.set(bhttp::field::connection, "close");
  // Chunks delimit the body for HTTP/1.1; an HTTP/1.0 body runs to the connection's end.
  const bool chunked = version >= 11;
  if (chunked) res.chunked(true);

  ChunkSource& source = *r.source;
  watch.stream = &source;
  bool ok = true;
  if (watch.stop.stop_requested()) source.reader_gone();

  bhttp::response_serializer<bhttp::empty_body> serializer{res};
  auto [hec, hn] = co_await bhttp::async_write_header(socket, serializer, kTuple);
  if (hec) {
    ok = false;
    watch.gone();
  }
  // Drain the source to its end even when the reader has gone, so its producer is released.
  for (;;) {
    std::optional<std::string> chunk = co_await source.next();
    if (!chunk) break;
    if (!ok || chunk->empty()) continue;  // an empty chunk would read as the end of the body
    auto [ec, n] = chunked
                       ? co_await asio::async_write(socket, bhttp::make_chunk(asio::buffer(*chunk)), kTuple)
                       : co_await asio::async_write(socket, asio::buffer(*chunk), kTuple);
    if (ec) {
      ok = false;
      watch.gone();
    }
  }
  watch.stream = nullptr;
  if (ok && chunked) {
    auto [ec, n] = co_await asio::async_write(socket, bhttp::make_chunk_last(), kTuple);
    ok = !ec;
  }
  co_return ok;
}

template <class Socket>
asio::awaitable<void> Server::Impl::linger_close(Socket& socket) {
  using namespace asio::experimental::awaitable_operators;
  error_code ignored;
  socket.shutdown(Socket::shutdown_send, ignored);
  auto drain = [&]() -> asio::awaitable<void> {
    std::vector<char> scratch(64 * 1024);
    std::size_t total = 0;
    while (total < kDrainLimit) {
      auto [ec, n] = co_await socket.async_read_some(asio::buffer(scratch), kTuple);
      if (ec) break;
      total += n;
    }
  };
  asio::steady_timer timer(socket.get_executor(), kDrainTime);
  co_await (drain() || timer.async_wait(asio::use_awaitable));
  socket.close(ignored);
}

Server::Server(RouteTable routes, ServerOptions options) {
  const unsigned cores = infra::exec::usable_cores();
  if (options.io_threads == 0) options.io_threads = cores;
  // Commands block on I/O (SQLite, children, model servers) for up to minutes, so the pool's
  // bound is sized for concurrent calls rather than for the cores; its threads come as needed.
  if (options.work_threads == 0) options.work_threads = std::max(64u, cores * 8);
  impl_ = std::make_unique<Impl>(std::move(routes), std::move(options));
  try {
    for (auto& context : impl_->iocs) {
      impl_->threads.emplace_back([impl = impl_.get(), &context = *context] { impl->serve(context); });
    }
  } catch (...) {
    stop();
    join();
    throw;
  }
}

Server::~Server() {
  stop();
  join();
  impl_->work.reset();
}

exec::ElasticPool::Options stream_pool_options() {
  exec::ElasticPool::Options options;
  options.max_threads = kMaxStreamThreads;
  options.on_wait = [](std::size_t open) {
    log::warn("stream waits for a free thread", {{"open", open}});
  };
  return options;
}

Result<std::uint16_t> Server::listen_tcp(std::uint16_t port) {
  auto acceptor = std::make_unique<asio::ip::tcp::acceptor>(impl_->ioc);
  error_code ec;
  asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  open_cloexec(*acceptor, endpoint.protocol(), ec);
  if (!ec) acceptor->set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor->non_blocking(true, ec);
  if (!ec) acceptor->bind(endpoint, ec);
  if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return AppError::internal(ec.message());
  auto bound = acceptor->local_endpoint(ec);
  if (ec) return AppError::internal(ec.message());
  auto& ref = *acceptor;
  {
    MutexLock lock(impl_->mutex);
    impl_->tcp_acceptors.push_back(std::move(acceptor));
  }
  asio::co_spawn(impl_->ioc, impl_->accept_loop(ref), log_escape);
  return bound.port();
}

Status Server::listen_unix(const std::string& path) {
  namespace fs = std::filesystem;
  if (socket_answers(path)) return AppError::internal(std::system_category().message(EADDRINUSE));
  // A stale socket or any other file gives way; unlink leaves a folder alone.
  ::unlink(path.c_str());
  std::error_code fec;
  fs::path parent = fs::path(path).parent_path();
  if (!parent.empty()) {
    fs::create_directories(parent, fec);
    if (fec) return AppError::internal(fec.message());
  }
  try {
    auto acceptor = std::make_unique<asio::local::stream_protocol::acceptor>(impl_->ioc);
    asio::local::stream_protocol::endpoint endpoint(path);
    error_code ec;
    open_cloexec(*acceptor, endpoint.protocol(), ec);
    if (!ec) acceptor->non_blocking(true, ec);
    if (!ec) acceptor->bind(endpoint, ec);
    if (ec) return AppError::internal(ec.message());
    // Before listen() every connect is refused, so nobody slips in ahead of the mode change.
    if (::chmod(path.c_str(), S_IRUSR | S_IWUSR) != 0) {
      return AppError::internal(std::system_category().message(errno));
    }
    acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return AppError::internal(ec.message());
    auto& ref = *acceptor;
    {
      MutexLock lock(impl_->mutex);
      impl_->unix_acceptors.push_back(std::move(acceptor));
    }
    asio::co_spawn(impl_->ioc, impl_->accept_loop(ref), log_escape);
  } catch (const boost::system::system_error& e) {
    // The endpoint refuses a path longer than a socket address holds.
    return AppError::internal(e.code().message());
  }
  return ok_status();
}

void Server::serve_unix_socket(std::string path) {
  asio::post(impl_->ioc, [this, path = std::move(path)] {
    Status status = listen_unix(path);
    if (status.ok()) {
      log::info("sidecar uds listening", {{"path", path}});
    } else {
      log::warn("uds listener stopped", {{"path", path}, {"error", status.error().message()}});
    }
  });
}

void Server::start() { impl_->release(); }

void Server::join() {
  for (auto& t : impl_->threads) {
    if (t.joinable()) t.join();
  }
  impl_->threads.clear();
}

void Server::stop() {
  for (auto& g : impl_->guards) g.reset();
  for (auto& c : impl_->iocs) c->stop();
  impl_->release();  // threads still at the gate find their context stopped
}

boost::asio::any_io_executor Server::work_executor() { return impl_->work->get_executor(); }

}  // namespace infra::http

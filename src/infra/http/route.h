#pragma once
// What a route handler sees and answers, free of the HTTP library so handlers compile fast.
//
// A handler is a coroutine run on the connection's I/O strand. It must not block: it decodes
// the request, then moves real work to the work pool with run_on_work() (or, for a stream,
// posts a producer to the stream pool) and answers with either
//   - a Response: status, headers and a whole body, or
//   - a StreamResponse: the session writes the status and headers at once with chunked
//     encoding (200 application/x-ndjson unless the handler says otherwise), then calls
//     source->next() and writes each chunk as it comes, until next() yields nullopt. To an
//     HTTP/1.0 client the chunks go unframed and the connection's end ends the body.
//
// Both layers (CORS, token) and the body refusals run before any handler: a handler of a
// Body::json route only ever sees a body of a JSON content type of at most its route's
// body_limit (kBodyLimit unless the route says otherwise).
// Decoding that body into a record, with the 400/422 refusals, is decode_json_body
// (infra/http/json_body.h), shared by every JSON route.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "infra/errors.h"
#include "infra/exec/elastic_pool.h"
#include "infra/stop_link.h"

namespace infra::http {

// The largest request body read whole; one byte more is refused with 413.
inline constexpr std::size_t kBodyLimit = 2'097'152;

struct Header {
  std::string name;
  std::string value;
};
using Headers = std::vector<Header>;

// The first header of that name (names match without regard to case).
std::optional<std::string_view> find_header(const Headers& headers, std::string_view name);

// A request target in absolute form, "http://AUTHORITY/PATH?QUERY" (the scheme in any case): the
// authority as written (empty, or holding user info, when the target has them) and the origin
// form the target names ("/PATH?QUERY", a missing path read as "/"). None for a target in any
// other form.
struct AbsoluteTarget {
  std::string authority;
  std::string origin_form;
};
std::optional<AbsoluteTarget> split_absolute_target(std::string_view target);

struct Request {
  std::string method;  // "POST", as received
  std::string target;  // as received, query included
  std::string path;    // the target without its query
  std::string rest;    // below a prefix route: what follows the prefix ("" or "/..."); else ""
  Headers headers;     // in arrival order
  std::string body;    // read whole before the handler runs

  std::optional<std::string_view> header(std::string_view name) const {
    return find_header(headers, name);
  }
};

struct Response {
  unsigned status = 200;
  Headers headers;  // Content-Length is added by the session
  std::string body;

  static Response empty(unsigned status);
  // text/plain; charset=utf-8
  static Response text(unsigned status, std::string body);
  // application/json
  static Response json(std::string body, unsigned status = 200);
};

// The body of a streamed response, drained by the session one chunk at a time.
//
// next() and reader_gone() are called on the connection's strand, never at the same time as
// each other except that reader_gone() may come while a next() is suspended. Once the reader
// has gone (the peer closed or a write failed), the source must stop producing: a suspended
// or later next() completes soon with nullopt, and whatever feeds the source learns that the
// reader is gone (a bounded channel closes, so its sender fails). The session destroys the
// source after the last next() has completed.
class ChunkSource {
 public:
  virtual ~ChunkSource() = default;
  // The next chunk to write (one NDJSON line, line feed included); nullopt ends the body.
  virtual boost::asio::awaitable<std::optional<std::string>> next() = 0;
  // The reader has gone; see above.
  virtual void reader_gone() = 0;
};

struct StreamResponse {
  unsigned status = 200;
  Headers headers;  // Content-Type defaults to application/x-ndjson when not given
  std::unique_ptr<ChunkSource> source;
};

using Reply = std::variant<Response, StreamResponse>;

// One request as a handler gets it. What a handler needs beyond the call (the process
// context, the command registry) it captures when its route is made.
struct Call {
  Request& request;
  RequiredStop cancel;        // requested when the client goes away (EOF or reset)
  boost::asio::any_io_executor work;  // the work pool: commands run there
  exec::ElasticPool& streams;         // the stream pool: streams and commands that wait outside
};

using Handler = std::function<boost::asio::awaitable<Reply>(Call&)>;

enum class Body {
  json,  // Content-Type must be JSON (else 415), then read whole within kBodyLimit
  raw,   // read whole within kBodyLimit, any content type
};

struct Route {
  std::string method;   // "POST"; empty for every method
  std::string path;     // "/rpc"
  bool prefix = false;  // also serves every path below `path` ("/mcp/...")
  Body body = Body::json;
  Handler handler;
  std::size_t body_limit = kBodyLimit;  // one byte more is refused with 413
};

class RouteTable {
 public:
  void add(Route route);

  enum class Outcome { found, not_found, method_not_allowed };
  struct Match {
    Outcome outcome = Outcome::not_found;
    const Route* route = nullptr;  // set when found
    std::string allow;             // the allowed methods, when method_not_allowed
  };
  // Exact paths first, then prefixes; the query is not part of `path`.
  Match match(std::string_view method, std::string_view path) const;

 private:
  std::vector<Route> routes_;
};

// --- The body refusals, tested in this order: 415, 413, 400 (read), 400 (syntax), 422. ---

// application/json or application/<anything>+json, parameters allowed.
bool is_json_content_type(std::optional<std::string_view> content_type);
Response unsupported_media_type();
Response body_too_large();
Response body_unreadable(std::string_view cause);
Response json_syntax_refusal(std::string_view reader_message);
// `path` is the offending field's path ("method"), empty when the fault is not inside a field.
Response json_shape_refusal(std::string_view path, std::string_view reader_message);

// A stream handler's answer when it fails before streaming: 200 application/json
// {"error":{"code":..,"message":..},"id":null,"jsonrpc":"2.0"}.
Response into_response(const AppError& error);

namespace detail {

// How long a task that finds no memory to hand its result back tries again, a millisecond
// apart, before the call is dropped (and its connection with it).
inline constexpr int kResumeTries = 1000;

// Hands a task that runs f() to `post` and resumes the calling coroutine on its own executor
// with the result; an exception thrown by f is rethrown in the caller.
template <class Post, class F>
boost::asio::awaitable<std::invoke_result_t<F&>> run_posted(Post post, F f) {
  using R = std::invoke_result_t<F&>;
  std::optional<R> out;
  std::exception_ptr error;
  co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(
      [&](auto handler) {
        // Held apart from what is posted, so that a post that fails leaves it to try again.
        auto held = std::make_shared<decltype(handler)>(std::move(handler));
        post([&, held]() mutable {
          try {
            out.emplace(f());
          } catch (...) {
            error = std::current_exception();
          }
          auto resume = boost::asio::get_associated_executor(*held);
          for (int tries = 1;; ++tries) {
            try {
              boost::asio::post(resume, [held]() mutable { std::move(*held)(); });
              return;
            } catch (const std::bad_alloc&) {
              if (tries == kResumeTries) throw;
              std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
          }
        });
      },
      boost::asio::use_awaitable);
  if (error) std::rethrow_exception(error);
  co_return std::move(*out);
}

}  // namespace detail

// Runs f() on the work pool and resumes the calling coroutine on its own executor with the
// result; an exception thrown by f is rethrown in the caller. Pass a named lambda, moved:
// g++ 12 destroys a capturing lambda temporary twice when it is a coroutine's argument
// inside co_await.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> run_on_work(boost::asio::any_io_executor work, F f) {
  auto post = [work](auto task) { boost::asio::post(work, std::move(task)); };
  return detail::run_posted(std::move(post), std::move(f));
}

// The same on the elastic pool the streams use, for work that waits on something outside the
// process (a program, a model, a remote server) and must not hold a work-pool thread.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> run_on_pool(exec::ElasticPool& pool, F f) {
  auto post = [&pool](auto task) {
    // The pool takes copyable tasks; Asio's completion handler is move-only.
    auto shared = std::make_shared<decltype(task)>(std::move(task));
    pool.post([shared] { (*shared)(); });
  };
  return detail::run_posted(std::move(post), std::move(f));
}

}  // namespace infra::http

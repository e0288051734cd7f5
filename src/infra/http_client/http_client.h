#pragma once
// A blocking HTTP/1.1 client on libcurl for work threads: one request per send, the response
// head first, then the body piece by piece or whole. TLS peers are always verified; only http
// and https are spoken; redirects are followed only when the options ask for it.
//
// Failures are AppError Internal whose message is the client's own error text (curl's
// description, "request cancelled", or why libcurl cannot be loaded: it is loaded by the first
// call that needs it); callers wrap it in their own message templates.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "infra/result.h"

namespace infra {
class SecretMask;
}

namespace infra::http_client {

class CurlLibrary;

// How much of an error answer's body a message quotes.
inline constexpr std::size_t kQuotedBodyBytes = 64 * 1024;

struct ClientOptions {
  // Each member has an initializer, so a designated initializer may leave any of them out.
  // Limit for establishing the connection; absent: bounded only by the total time-out.
  std::optional<std::chrono::milliseconds> connect_timeout{};
  // Limit for the whole exchange, from connecting to the last byte of the body.
  std::optional<std::chrono::milliseconds> total_timeout{};
  // Follow redirects (301, 302, 303, 307, 308 with a Location), at most this many; absent: a
  // redirect is the response. A Location is read against the URL it answers as RFC 3986 reads
  // a reference (an empty one is that URL again). 303, and 301 or 302 after a POST, go on as a
  // GET without a body; the others keep the method and body. Credentials and the
  // Authorization and Cookie headers are not sent on to another host, port or scheme.
  std::optional<long> max_redirects{};
  // Send the path exactly as given: "." and ".." segments are not resolved.
  bool path_as_is = false;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  // Sent as given, but for Content-Length and Transfer-Encoding: the client frames the body
  // itself. Without a Content-Type among them none is sent.
  std::vector<std::pair<std::string, std::string>> headers;
  // Sent as the request body when present. A POST without one carries "Content-Length: 0";
  // other methods without one carry no framing at all.
  std::optional<std::string> body;

  static HttpRequest get(std::string url);
  // A POST with the body and `Content-Type: application/json`.
  static HttpRequest post_json(std::string url, std::string body);
};

// A response whose head has arrived. Owns the transfer: dropping it aborts the exchange.
// Not thread-safe; used by the thread that sent the request.
class HttpResponse {
 public:
  struct Transfer;
  explicit HttpResponse(std::unique_ptr<Transfer> transfer);
  HttpResponse(HttpResponse&&) noexcept;
  HttpResponse& operator=(HttpResponse&&) noexcept;
  ~HttpResponse();

  int status() const;
  bool is_success() const { return status() >= 200 && status() <= 299; }

  // The response's header fields in the order received (names as sent, values trimmed of
  // surrounding white space); those of informational and followed redirect answers are not
  // among them.
  const std::vector<std::pair<std::string, std::string>>& headers() const;
  // The first value of the field `name`, compared without regard to case; none when absent.
  std::optional<std::string> header(std::string_view name) const;

  // The next piece of the body as it arrived (never empty), or none at its end. A failed read
  // (the total time-out among them) is an error; pieces received before it come first. The
  // caller bounds what it keeps of the pieces (a line reader, a message size). A body in a
  // content encoding other than identity is not decoded: its first byte fails the read with
  // "response body in a content encoding that is not supported: {codings}" (read_all alike).
  Result<std::optional<std::string>> next_chunk();

  // The rest of the body, whole, when it holds at most `max_bytes`. A byte more ends the
  // exchange at once (the connection is closed) and the read fails with "response body
  // exceeds N MiB".
  Result<std::string> read_all(std::size_t max_bytes);

  // The rest of the body as text, invalid UTF-8 replaced: at most its first `max_bytes`, cut
  // at a character boundary (the exchange ends there); a body that cannot be read counts as
  // empty (what error messages quote).
  std::string read_text_or_empty(std::size_t max_bytes);
  // read_text_or_empty with `mask` applied before the cut, so a credential is masked whole
  // even where the quote ends inside it (infra/secret_mask.h).
  std::string read_text_or_empty(std::size_t max_bytes, const SecretMask& mask);

 private:
  std::unique_ptr<Transfer> transfer_;
};

class HttpClient {
 public:
  // Never fails today; a library that cannot be loaded is an error of `send`.
  static Result<HttpClient> create(ClientOptions options = {});
  // A client on another libcurl than the process's own.
  static Result<HttpClient> create(ClientOptions options, CurlLibrary& library);

  // Sends the request and waits for the response head (status line and headers). A failure to
  // connect or send, a time-out before the head, or a stop request on `cancel` is an error.
  // The response keeps honouring `cancel` while its body is read. A header whose name is not
  // an HTTP token or whose value holds a control character (CR, LF, NUL, ...) is refused
  // before anything is sent: "invalid header name (header {n})", "invalid value for header
  // {name}" (the value is never shown).
  Result<HttpResponse> send(HttpRequest request, std::stop_token cancel) const;

 private:
  HttpClient(ClientOptions options, CurlLibrary& library) : options_(options), library_(&library) {}
  // One exchange, no redirect followed, within the time limits of `limits`.
  Result<HttpResponse> send_once(HttpRequest request, std::stop_token cancel, const ClientOptions& limits) const;
  ClientOptions options_;
  CurlLibrary* library_;
};

// Where the client would connect for `url`, read by the client's own URL rules: callers that
// checked a URL with another parser compare the two before sending.
struct Authority {
  std::string scheme;
  std::string host;  // an IPv6 address in brackets
  int port = 0;      // the scheme's default when the URL has none
  bool has_credentials = false;
};
Result<Authority> authority_of(const std::string& url);
Result<Authority> authority_of(const std::string& url, CurlLibrary& library);

// A redirect's target: `reference` (a Location value, absolute or relative) read against the
// absolute `base` by the client's own URL rules, as the client would request it; an empty
// reference is `base` (without its fragment), and a fragment alone is `base` with that fragment.
Result<std::string> resolve_reference(const std::string& base, const std::string& reference);

// Whether the client would reach both URLs at one origin: the same scheme, host (without
// regard to case) and port (a scheme's default port counts as given). False when either does
// not read.
bool same_origin(const std::string& a, const std::string& b);

// The URL without its user name, password, query and fragment: what a message may show of it.
Result<std::string> shown_url(const std::string& url);

}  // namespace infra::http_client

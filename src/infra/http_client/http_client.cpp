#include "infra/http_client/http_client.h"

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "infra/bound.h"
#include "infra/codec/ascii.h"
#include "infra/codec/unicode.h"
#include "infra/http_client/curl_library.h"
#include "infra/http_client/header_field.h"
#include "infra/secret_mask.h"
#include "infra/stop_link.h"

namespace infra::http_client {
namespace {

constexpr char kCancelledText[] = "request cancelled";
constexpr char kUndecodedBody[] = "response body in a content encoding that is not supported";
// How long one wait for socket activity may last before the loop looks again.
constexpr int kPollMillis = 1000;
// The most a bounded read reserves ahead from a response's Content-Length.
constexpr std::size_t kMaxReserve = 64 << 20;
// The most body bytes held for a piece reader: past it the transfer waits until the piece is
// taken, so a body that arrives faster than it is read never piles up in one growing buffer.
constexpr std::size_t kPieceBytes = 64 * 1024;

using codec::equals_ignoring_case;

// libcurl opens its connections without close-on-exec; this opener sets it from the start, so
// no program started meanwhile could inherit one. (curl's internal wake-up socket pair stays
// without it; the process toolkit closes it in every child all the same.)
curl_socket_t open_cloexec_socket(void*, curlsocktype, curl_sockaddr* address) {
  int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  return fd < 0 ? CURL_SOCKET_BAD : fd;
}

// A field value without the white space around it (the line's CR LF included).
std::string_view trim_ows(std::string_view value) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!value.empty() && blank(value.front())) value.remove_prefix(1);
  while (!value.empty() && blank(value.back())) value.remove_suffix(1);
  return value;
}

// What a read of the body fails with when the head names a content coding the client does not
// decode (only "identity" is one it needs none for), or none. The codings are named when they
// are tokens, as they must be, and short; a peer's other text is not quoted.
std::optional<std::string> undecoded_body_message(
    const std::vector<std::pair<std::string, std::string>>& fields) {
  constexpr std::size_t kNamedBytes = 64;
  std::string named;
  bool unreadable = false;
  for (const auto& [name, value] : fields) {
    if (!equals_ignoring_case(name, "content-encoding")) continue;
    std::string_view rest = value;
    while (!rest.empty()) {
      const std::size_t comma = rest.find(',');
      const std::string_view coding = trim_ows(rest.substr(0, comma));
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      if (coding.empty() || equals_ignoring_case(coding, "identity")) continue;
      if (!is_token(coding)) {
        unreadable = true;
        continue;
      }
      if (!named.empty()) named += ", ";
      named += codec::ascii_lowercase(coding);
    }
  }
  if (named.empty() && !unreadable) return std::nullopt;
  std::string message(kUndecodedBody);
  if (!named.empty() && !unreadable && named.size() <= kNamedBytes) message += ": " + named;
  return message;
}

}  // namespace

HttpRequest HttpRequest::get(std::string url) {
  HttpRequest request;
  request.url = std::move(url);
  return request;
}

HttpRequest HttpRequest::post_json(std::string url, std::string body) {
  HttpRequest request;
  request.method = "POST";
  request.url = std::move(url);
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = std::move(body);
  return request;
}

// One exchange on its own multi handle, pumped by the thread that owns the response.
struct HttpResponse::Transfer {
  const CurlApi* curl = nullptr;
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  bool attached = false;
  HttpRequest request;
  char error_buffer[CURL_ERROR_SIZE] = {};

  std::string pending;  // body bytes received and not yet handed out
  // The most `pending` may hold while a bounded read waits for the body's end; a byte more
  // aborts the transfer and sets over_limit.
  std::size_t body_limit = std::numeric_limits<std::size_t>::max();
  bool over_limit = false;
  // Past this many bytes in `pending` a new piece pauses the transfer (curl keeps the piece and
  // hands it over again once resumed); a bounded read lifts it.
  std::size_t pause_above = kPieceBytes;
  bool paused = false;
  // The fields of the header block being read; the response's own once head_done is set.
  std::vector<std::pair<std::string, std::string>> fields;
  bool head_done = false;
  // Set with the head when the body comes in a content encoding the client does not decode:
  // what a read of the body fails with; the first body byte ends the transfer.
  std::optional<std::string> undecoded;
  bool undecoded_refused = false;  // a body byte came in that encoding
  bool done = false;
  CURLcode result = CURLE_OK;
  long status = 0;

  RequiredStop cancel;
  // Wakes a wait in curl_multi_poll when a stop is requested from another thread.
  struct Wake {
    const CurlApi* curl;
    CURLM* multi;
    void operator()() const { curl->multi_wakeup(multi); }
  };
  std::optional<std::stop_callback<Wake>> wake;

  explicit Transfer(std::stop_token stop) : cancel(std::move(stop)) {}
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  ~Transfer() {
    wake.reset();
    if (curl == nullptr) return;
    if (attached) curl->multi_remove_handle(multi, easy);
    if (easy != nullptr) curl->easy_cleanup(easy);
    if (multi != nullptr) curl->multi_cleanup(multi);
    if (header_list != nullptr) curl->slist_free_all(header_list);
  }

  static size_t on_body(char* data, size_t size, size_t count, void* self) {
    auto* transfer = static_cast<Transfer*>(self);
    const std::size_t n = size * count;
    if (transfer->undecoded) {
      transfer->undecoded_refused = true;
      return 0;
    }
    if (!transfer->pending.empty() && transfer->pending.size() + n > transfer->pause_above) {
      transfer->paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    const std::size_t room = transfer->body_limit - std::min(transfer->body_limit, transfer->pending.size());
    if (n > room) {
      // What fits stays for a read that quotes the body's start; less than `n` ends the transfer.
      transfer->pending.append(data, room);
      transfer->over_limit = true;
      return 0;
    }
    transfer->pending.append(data, n);
    return n;
  }

  // Reads the body to its end, holding at most `max_bytes` of it.
  Status pump_bounded(std::size_t max_bytes) {
    body_limit = max_bytes;
    pause_above = std::numeric_limits<std::size_t>::max();
    if (pending.size() > max_bytes) {
      // Bytes that came with the head already pass the bound.
      pending.resize(max_bytes);
      over_limit = true;
      return ok_status();
    }
    // The body lands in one buffer sized from Content-Length up front, not piece by piece;
    // an announced length beyond the bound is not trusted for the reservation.
    curl_off_t length = -1;
    if (curl->easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0) {
      const auto ahead = std::min(static_cast<std::uint64_t>(length),
                                  static_cast<std::uint64_t>(std::min<std::size_t>(max_bytes, kMaxReserve)));
      pending.reserve(pending.size() + static_cast<std::size_t>(ahead));
    }
    return pump([&] { return over_limit; });
  }

  static size_t on_header(char* data, size_t size, size_t count, void* self) {
    auto* transfer = static_cast<Transfer*>(self);
    std::string_view line(data, size * count);
    // The blank line ends a header block; an informational (1xx) block is followed by another.
    if (line == "\r\n" || line == "\n") {
      long code = 0;
      transfer->curl->easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &code);
      if (code >= 200) {
        transfer->status = code;
        transfer->head_done = true;
        transfer->undecoded = undecoded_body_message(transfer->fields);
      }
    } else if (transfer->head_done) {
      // Trailers after the body are not fields of the head.
    } else if (line.starts_with("HTTP/")) {
      transfer->fields.clear();  // a new block: an informational answer came first
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      std::string name(line.substr(0, colon));
      transfer->fields.emplace_back(std::move(name), std::string(trim_ows(line.substr(colon + 1))));
    }
    return size * count;
  }

  std::string error_text(CURLcode code) const {
    if (error_buffer[0] != '\0') return error_buffer;
    return curl->easy_strerror(code);
  }

  // Drives the exchange until `ready()` holds or the transfer ends.
  template <class Ready>
  Status pump(Ready ready) {
    if (paused) {
      // Hands the kept piece over at once (which may pause the transfer again); a piece that
      // ends the transfer (past a bound) ends it here as in a perform.
      paused = false;
      if (CURLcode c = curl->easy_pause(easy, CURLPAUSE_CONT); c != CURLE_OK) {
        done = true;
        result = c;
      }
    }
    while (!ready() && !done) {
      if (cancel.stop_requested()) return AppError::internal(kCancelledText);
      int running = 0;
      CURLMcode mc = curl->multi_perform(multi, &running);
      if (mc != CURLM_OK) return AppError::internal(curl->multi_strerror(mc));
      int queued = 0;
      while (CURLMsg* msg = curl->multi_info_read(multi, &queued)) {
        if (msg->msg == CURLMSG_DONE) {
          done = true;
          result = msg->data.result;
        }
      }
      if (ready() || done) break;
      mc = curl->multi_poll(multi, nullptr, 0, kPollMillis, nullptr);
      if (mc != CURLM_OK) return AppError::internal(curl->multi_strerror(mc));
    }
    if (cancel.stop_requested() && !ready()) return AppError::internal(kCancelledText);
    return ok_status();
  }
};

HttpResponse::HttpResponse(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;
HttpResponse& HttpResponse::operator=(HttpResponse&&) noexcept = default;
HttpResponse::~HttpResponse() = default;

int HttpResponse::status() const { return static_cast<int>(transfer_->status); }

const std::vector<std::pair<std::string, std::string>>& HttpResponse::headers() const {
  return transfer_->fields;
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [field, value] : transfer_->fields) {
    if (equals_ignoring_case(field, name)) return value;
  }
  return std::nullopt;
}

Result<std::optional<std::string>> HttpResponse::next_chunk() {
  Transfer& t = *transfer_;
  CORVANE_RETURN_IF_ERROR(t.pump([&] { return !t.pending.empty(); }));
  if (t.undecoded_refused) return AppError::internal(*t.undecoded);
  if (!t.pending.empty()) {
    std::string chunk = std::move(t.pending);
    t.pending.clear();
    return std::optional<std::string>(std::move(chunk));
  }
  if (t.result != CURLE_OK) return AppError::internal(t.error_text(t.result));
  return std::optional<std::string>();
}

Result<std::string> HttpResponse::read_all(std::size_t max_bytes) {
  Transfer& t = *transfer_;
  CORVANE_RETURN_IF_ERROR(t.pump_bounded(max_bytes));
  if (t.undecoded_refused) return AppError::internal(*t.undecoded);
  if (t.over_limit) {
    std::string().swap(t.pending);
    return AppError::internal(exceeds_message("response body", max_bytes));
  }
  if (t.result != CURLE_OK) return AppError::internal(t.error_text(t.result));
  return std::exchange(t.pending, std::string());
}

std::string HttpResponse::read_text_or_empty(std::size_t max_bytes) {
  Transfer& t = *transfer_;
  if (!t.pump_bounded(max_bytes).ok()) return std::string();
  if (!t.over_limit && t.result != CURLE_OK) return std::string();
  std::string body = std::exchange(t.pending, std::string());
  std::string_view kept = body;
  // A body cut at the bound may end inside a character: the cut moves back before it.
  if (t.over_limit) kept = kept.substr(0, codec::complete_utf8_prefix(kept));
  return codec::from_utf8_lossy(kept);
}

std::string HttpResponse::read_text_or_empty(std::size_t max_bytes, const SecretMask& mask) {
  // Read past the cut by the longest credential, so one that begins inside the quote is masked
  // whole; what was read up to the bound may end inside one, which goes too.
  const std::string read = read_text_or_empty(max_bytes + mask.longest());
  std::string text = transfer_->over_limit ? mask.apply_to_prefix(read) : mask.apply(read);
  if (text.size() > max_bytes) {
    text.resize(codec::complete_utf8_prefix(std::string_view(text).substr(0, max_bytes)));
  }
  return text;
}

Result<HttpClient> HttpClient::create(ClientOptions options) {
  return create(options, CurlLibrary::shared());
}

Result<HttpClient> HttpClient::create(ClientOptions options, CurlLibrary& library) {
  return HttpClient(options, library);
}

namespace {

// libcurl writes each header line as given, so a CR LF in a value would add lines or a second
// request of its own. The description names the header, never the value (it may be a secret).
Status check_headers(const HttpRequest& request) {
  for (std::size_t i = 0; i < request.headers.size(); ++i) {
    const auto& [name, value] = request.headers[i];
    if (!is_token(name)) {
      return AppError::internal("invalid header name (header " + std::to_string(i + 1) + ")");
    }
    if (!is_field_value(value)) return AppError::internal("invalid value for header " + name);
  }
  return ok_status();
}

bool is_followed_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Turns `request` into the one a redirect answer with `status` asks for at `target`: the same
// method and body (307, 308), or a GET without a body (303, and a POST moved by 301 or 302, as
// curl and browsers do). Headers that carry credentials go to the first URL's origin only (a
// URL's own user name and password are not carried to another origin by resolve_reference).
void redirect(HttpRequest& request, int status, std::string target, const std::string& first_url) {
  const bool to_get = status == 303 ? request.method != "HEAD"
                                    : (status == 301 || status == 302) && request.method == "POST";
  auto named = [&](std::string_view wanted) {
    return [wanted](const auto& header) { return equals_ignoring_case(header.first, wanted); };
  };
  if (to_get) {
    request.method = "GET";
    request.body.reset();
    std::erase_if(request.headers, named("Content-Type"));
  }
  if (!same_origin(first_url, target)) {
    std::erase_if(request.headers, named("Authorization"));
    std::erase_if(request.headers, named("Cookie"));
  }
  request.url = std::move(target);
}

}  // namespace

Result<HttpResponse> HttpClient::send(HttpRequest request, std::stop_token cancel) const {
  CORVANE_RETURN_IF_ERROR(check_headers(request));
  if (!options_.max_redirects) return send_once(std::move(request), cancel, options_);
  // Redirects are followed here rather than by curl, which reads an empty Location as no
  // redirect and resolves "" and "#f" against the base's folder instead of the base itself.
  const auto started = std::chrono::steady_clock::now();
  const std::string first_url = request.url;
  for (long hops = 0;; ++hops) {
    ClientOptions limits = options_;
    if (options_.total_timeout) {
      // Every hop takes its time from the one total limit.
      const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - started);
      limits.total_timeout = std::max(*options_.total_timeout - spent, std::chrono::milliseconds(1));
      if (limits.connect_timeout) {
        limits.connect_timeout = std::min(*limits.connect_timeout, *limits.total_timeout);
      }
    }
    CORVANE_ASSIGN_OR_RETURN(HttpResponse response, send_once(request, cancel, limits));
    const int status = response.status();
    const std::optional<std::string> location = response.header("location");
    if (!location || !is_followed_redirect(status)) return response;
    if (hops >= *options_.max_redirects) {
      return AppError::internal("Maximum (" + std::to_string(*options_.max_redirects) +
                                ") redirects followed");
    }
    CORVANE_ASSIGN_OR_RETURN(std::string target, resolve_reference(request.url, *location));
    redirect(request, status, std::move(target), first_url);
  }
}

Result<HttpResponse> HttpClient::send_once(HttpRequest request, std::stop_token cancel,
                                           const ClientOptions& limits) const {
  CORVANE_ASSIGN_OR_RETURN(const CurlApi* curl, library_->api());
  auto transfer = std::make_unique<HttpResponse::Transfer>(std::move(cancel));
  HttpResponse::Transfer& t = *transfer;
  t.curl = curl;
  t.request = std::move(request);
  t.multi = curl->multi_init();
  t.easy = curl->easy_init();
  if (t.multi == nullptr || t.easy == nullptr) {
    return AppError::internal("cannot create an HTTP transfer");
  }

  CURL* e = t.easy;
  curl->easy_setopt(e, CURLOPT_URL, t.request.url.c_str());
  curl->easy_setopt(e, CURLOPT_ERRORBUFFER, t.error_buffer);
  curl->easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // Clean-up would otherwise wait for a name lookup still under way in curl's resolver thread,
  // long past the total time-out when the name server never answers.
  curl->easy_setopt(e, CURLOPT_QUICK_EXIT, 1L);
  curl->easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &open_cloexec_socket);
  curl->easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl->easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  if (limits.path_as_is) curl->easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
  curl->easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl->easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl->easy_setopt(e, CURLOPT_WRITEFUNCTION, &HttpResponse::Transfer::on_body);
  curl->easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl->easy_setopt(e, CURLOPT_HEADERFUNCTION, &HttpResponse::Transfer::on_header);
  curl->easy_setopt(e, CURLOPT_HEADERDATA, &t);

  if (limits.total_timeout) {
    curl->easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total_timeout->count()));
  }
  // Without a connect limit of its own, connecting is bounded by the total limit alone
  // (curl would otherwise apply its built-in 300 s).
  auto connect = limits.connect_timeout ? limits.connect_timeout : limits.total_timeout;
  if (connect) {
    curl->easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect->count()));
  }

  const std::string& method = t.request.method;
  if (method == "GET") {
    curl->easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (method == "POST") {
    curl->easy_setopt(e, CURLOPT_POST, 1L);
  } else if (method == "HEAD" && !t.request.body) {
    curl->easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    curl->easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  // A POST without a body says so with "Content-Length: 0"; left alone, curl would send an
  // empty chunked body.
  static const char kNoBody[] = "";
  if (t.request.body || method == "POST") {
    const char* data = t.request.body ? t.request.body->data() : kNoBody;
    const std::size_t size = t.request.body ? t.request.body->size() : 0;
    curl->easy_setopt(e, CURLOPT_POSTFIELDS, data);
    curl->easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
    // A body alone turns the request into a POST; any other method keeps its own name.
    if (method != "POST") curl->easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  // An empty Expect keeps curl from waiting for "100 Continue" before larger bodies.
  t.header_list = curl->slist_append(t.header_list, "Expect:");
  bool typed = false;
  for (const auto& [name, value] : t.request.headers) {
    // The framing is curl's, from the body: a caller's own would stand beside it.
    if (is_framing_header(name)) continue;
    typed = typed || equals_ignoring_case(name, "Content-Type");
    // "Name:" alone would remove the header; "Name;" sends it with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    t.header_list = curl->slist_append(t.header_list, line.c_str());
  }
  // curl types a body it sends as a form unless told otherwise; only the caller types one.
  if (!typed) t.header_list = curl->slist_append(t.header_list, "Content-Type:");
  curl->easy_setopt(e, CURLOPT_HTTPHEADER, t.header_list);

  if (curl->multi_add_handle(t.multi, e) != CURLM_OK) {
    return AppError::internal("cannot start an HTTP transfer");
  }
  t.attached = true;
  if (t.cancel.stop_possible()) t.wake.emplace(t.cancel, HttpResponse::Transfer::Wake{curl, t.multi});

  CORVANE_RETURN_IF_ERROR(t.pump([&] { return t.head_done; }));
  if (!t.head_done) {
    // The transfer ended before a response head arrived.
    CURLcode code = t.result != CURLE_OK ? t.result : CURLE_GOT_NOTHING;
    return AppError::internal(t.error_text(code));
  }
  return HttpResponse(std::move(transfer));
}

Result<Authority> authority_of(const std::string& url) {
  return authority_of(url, CurlLibrary::shared());
}

namespace {

// A URL handle of the client's library, freed with it.
class UrlHandle {
 public:
  static Result<UrlHandle> create(CurlLibrary& library) {
    CORVANE_ASSIGN_OR_RETURN(const CurlApi* curl, library.api());
    CURLU* handle = curl->url();
    if (handle == nullptr) return AppError::internal("cannot create a URL handle");
    return UrlHandle(curl, handle);
  }
  UrlHandle(UrlHandle&& other) noexcept : curl_(other.curl_), handle_(std::exchange(other.handle_, nullptr)) {}
  UrlHandle& operator=(UrlHandle&&) = delete;
  ~UrlHandle() {
    if (handle_ != nullptr) curl_->url_cleanup(handle_);
  }

  // Sets the URL; a relative one is resolved against the one set before.
  Status set(CURLUPart which, const char* text) {
    if (CURLUcode rc = curl_->url_set(handle_, which, text, 0); rc != CURLUE_OK) {
      return AppError::internal(curl_->url_strerror(rc));
    }
    return ok_status();
  }
  Result<std::string> get(CURLUPart which, unsigned flags = 0) const {
    char* text = nullptr;
    if (CURLUcode rc = curl_->url_get(handle_, which, &text, flags); rc != CURLUE_OK) {
      return AppError::internal(curl_->url_strerror(rc));
    }
    std::string out(text);
    curl_->free(text);
    return out;
  }

 private:
  UrlHandle(const CurlApi* curl, CURLU* handle) : curl_(curl), handle_(handle) {}
  const CurlApi* curl_;
  CURLU* handle_;
};

}  // namespace

Result<Authority> authority_of(const std::string& url, CurlLibrary& library) {
  CORVANE_ASSIGN_OR_RETURN(UrlHandle handle, UrlHandle::create(library));
  CORVANE_RETURN_IF_ERROR(handle.set(CURLUPART_URL, url.c_str()));
  Authority authority;
  CORVANE_ASSIGN_OR_RETURN(authority.scheme, handle.get(CURLUPART_SCHEME));
  CORVANE_ASSIGN_OR_RETURN(authority.host, handle.get(CURLUPART_HOST));
  CORVANE_ASSIGN_OR_RETURN(std::string port, handle.get(CURLUPART_PORT, CURLU_DEFAULT_PORT));
  authority.port = std::stoi(port);
  auto user = handle.get(CURLUPART_USER);
  auto password = handle.get(CURLUPART_PASSWORD);
  authority.has_credentials = user.ok() || password.ok();
  return authority;
}

Result<std::string> resolve_reference(const std::string& base, const std::string& reference) {
  CORVANE_ASSIGN_OR_RETURN(UrlHandle handle, UrlHandle::create(CurlLibrary::shared()));
  CORVANE_RETURN_IF_ERROR(handle.set(CURLUPART_URL, base.c_str()));
  // An empty reference, or one of a fragment alone, is the base itself (with that fragment),
  // which curl would take for the base's folder.
  if (reference.empty() || reference.front() == '#') {
    const char* fragment = reference.empty() ? nullptr : reference.c_str() + 1;
    CORVANE_RETURN_IF_ERROR(handle.set(CURLUPART_FRAGMENT, fragment));
  } else {
    CORVANE_RETURN_IF_ERROR(handle.set(CURLUPART_URL, reference.c_str()));
  }
  return handle.get(CURLUPART_URL);
}

bool same_origin(const std::string& a, const std::string& b) {
  Result<Authority> first = authority_of(a);
  Result<Authority> second = authority_of(b);
  return first.ok() && second.ok() && equals_ignoring_case(first->scheme, second->scheme) &&
         equals_ignoring_case(first->host, second->host) && first->port == second->port;
}

Result<std::string> shown_url(const std::string& url) {
  CORVANE_ASSIGN_OR_RETURN(UrlHandle handle, UrlHandle::create(CurlLibrary::shared()));
  CORVANE_RETURN_IF_ERROR(handle.set(CURLUPART_URL, url.c_str()));
  for (CURLUPart part : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS, CURLUPART_QUERY,
                         CURLUPART_FRAGMENT}) {
    CORVANE_RETURN_IF_ERROR(handle.set(part, nullptr));
  }
  return handle.get(CURLUPART_URL);
}

}  // namespace infra::http_client

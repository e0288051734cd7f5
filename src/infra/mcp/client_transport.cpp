#include "infra/mcp/client_transport.h"

#include <algorithm>
#include <deque>
#include <variant>

#include "infra/codec/ascii.h"
#include "infra/codec/unicode.h"
#include "infra/http_client/http_client.h"
#include "infra/http_client/status_text.h"
#include "infra/log.h"
#include "infra/stop_link.h"
#include "infra/stream/line_splitter.h"

namespace infra::mcp {
namespace {

constexpr char kTooLarge[] = "message too large";
// Redirects followed for one request at most.
constexpr int kMaxRedirects = 5;
// How much of an error answer's body an error message quotes.
constexpr std::size_t kQuotedBody = 300;

// A line or event that is a message, its texts masked, or none after logging it by its
// length: a server's banner may be anything, even a credential, so its text never reaches the
// log or an error. JSON that is not a message the client can use (a notification whose params
// are a text, an answer whose id is null) is passed over as the protocol's own client passes it
// over, with why in our own words: the answer waited for may still come.
std::optional<jsonrpc::Message> parse_or_skip(std::string_view text, const std::string& server_id,
                                              const SecretMask& mask) {
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return std::nullopt;
  auto read = jsonrpc::read_message(text, codec::TextRules::peer);
  if (auto* message = std::get_if<jsonrpc::Message>(&read)) {
    apply_mask(mask, *message);
    return std::move(*message);
  }
  const auto& failure = std::get<jsonrpc::ReadFailure>(read);
  // A syntax error's text quotes the input; the others are our own words.
  if (failure.code == jsonrpc::kParseError) {
    log::warn("mcp server sent something that is not a message; skipped",
              {{"server", server_id}, {"bytes", text.size()}});
  } else {
    log::warn("mcp server sent a message that cannot be used; skipped",
              {{"server", server_id}, {"bytes", text.size()}, {"why", failure.message}});
  }
  return std::nullopt;
}

class StdioTransport final : public ClientTransport {
 public:
  StdioTransport(process::Child child, std::string server_id, SecretMask mask)
      : child_(std::move(child)), server_id_(std::move(server_id)), mask_(std::move(mask)) {}

  Status send(const jsonrpc::Message& message, Deadline deadline) override {
    child_.set_deadline(deadline);
    std::string line = jsonrpc::write(message);
    line += '\n';
    CORVANE_ASSIGN_OR_RETURN(process::Written written, child_.write(line));
    // A server that no longer reads has closed the connection, however far it got in exiting,
    // unless it went with the spawner.
    if (written == process::Written::input_closed) {
      CORVANE_RETURN_IF_ERROR(child_.spawner_standing());
      return AppError::internal(kServerClosed);
    }
    return ok_status();
  }

  Result<std::optional<jsonrpc::Message>> receive(Deadline deadline) override {
    while (true) {
      while (true) {
        Result<std::optional<std::string_view>> line = lines_.next_line();
        if (!line.ok()) return AppError::internal(kTooLarge);
        if (!*line) break;
        std::optional<jsonrpc::Message> message = parse_or_skip(**line, server_id_, mask_);
        if (message) return message;
      }
      if (ended_) {
        // A last message without its line break still counts.
        Result<std::optional<std::string>> rest = lines_.take_rest();
        if (!rest.ok()) return AppError::internal(kTooLarge);
        if (*rest) return parse_or_skip(**rest, server_id_, mask_);
        return std::optional<jsonrpc::Message>();
      }
      child_.set_deadline(deadline);
      // A server that closed its input can read no request: that ends the connection too.
      CORVANE_ASSIGN_OR_RETURN(std::optional<std::string> piece,
                               child_.read_answer(process::Child::Stream::out));
      if (piece) {
        lines_.append(*piece);
      } else {
        CORVANE_RETURN_IF_ERROR(child_.spawner_standing());
        ended_ = true;
      }
    }
  }

  void set_protocol_version(const std::string&) override {}

  void close() override { (void)child_.end(kEndGrace); }

  void abandon() override {
    child_.kill();
    child_.set_deadline(std::nullopt);
    (void)child_.wait();
  }

 private:
  process::Child child_;
  std::string server_id_;
  SecretMask mask_;
  stream::LineSplitter lines_{kMaxMessageBytes};  // output not yet taken as messages
  bool ended_ = false;
};

// The HTTP client's timer counts whole milliseconds from its own start and can fire up to one
// early. Its limit ends a little after the deadline, so that a request cut off by the deadline
// is reported as the deadline's "timed out" and not in the HTTP client's words.
constexpr std::chrono::milliseconds kPastDeadline{5};

http_client::ClientOptions options_until(Deadline deadline) {
  http_client::ClientOptions options;
  if (deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
    options.total_timeout = std::max(left, std::chrono::milliseconds(1)) + kPastDeadline;
  }
  return options;
}

class HttpTransport final : public ClientTransport {
 public:
  HttpTransport(std::string url, std::vector<std::pair<std::string, std::string>> headers,
                std::string server_id, std::stop_token cancel, SecretMask mask)
      : url_(std::move(url)), headers_(std::move(headers)), server_id_(std::move(server_id)),
        cancel_(std::move(cancel)), mask_(std::move(mask)) {}

  ~HttpTransport() override { stream_.reset(); }

  Status send(const jsonrpc::Message& message, Deadline deadline) override {
    auto request_to = [&](const std::string& url) {
      http_client::HttpRequest request = base_request("POST", url);
      request.headers.emplace_back("Content-Type", "application/json");
      request.headers.emplace_back("Accept", "application/json, text/event-stream");
      request.body = jsonrpc::write(message);
      return request;
    };
    CORVANE_ASSIGN_OR_RETURN(http_client::HttpResponse response,
                             send_following(request_to, deadline, cancel_));

    const auto* sent = std::get_if<jsonrpc::Request>(&message);
    if (sent != nullptr && sent->method == "initialize") {
      if (auto id = response.header("mcp-session-id"); id && !id->empty()) session_id_ = *id;
    }
    if (response.status() == 202) return ok_status();
    if (!response.is_success()) {
      std::string body = quoted_body(response);
      std::string text = "HTTP " + http_client::status_text(response.status());
      if (!body.empty()) text += ": " + body;
      return AppError::internal(text);
    }
    // Only a request has an answer to read; whatever else comes back is not looked at.
    if (sent == nullptr) return ok_status();
    const std::string type = response.header("content-type").value_or("");
    if (codec::starts_with_ignoring_case(type, "text/event-stream")) {
      stream_.emplace(std::move(response));
      sse_ = SseReader();
      return ok_status();
    }
    if (codec::starts_with_ignoring_case(type, "application/json")) {
      std::string body;
      while (true) {
        CORVANE_ASSIGN_OR_RETURN(std::optional<std::string> piece, described(response.next_chunk()));
        if (!piece) break;
        body += *piece;
        if (body.size() > kMaxMessageBytes) return AppError::internal(kTooLarge);
      }
      take(body);
      return ok_status();
    }
    return AppError::internal("unexpected content type " +
                              (type.empty() ? std::string("(none)") : mask_.apply(type)));
  }

  // The stream's own total time-out, set from the request's deadline, bounds the reads.
  Result<std::optional<jsonrpc::Message>> receive(Deadline) override {
    while (true) {
      if (!inbox_.empty()) {
        jsonrpc::Message message = std::move(inbox_.front());
        inbox_.pop_front();
        return std::optional<jsonrpc::Message>(std::move(message));
      }
      if (!stream_) return std::optional<jsonrpc::Message>();
      CORVANE_ASSIGN_OR_RETURN(std::optional<std::string> piece, described(stream_->next_chunk()));
      if (!piece) {
        stream_.reset();
        continue;
      }
      std::vector<std::string> events;
      CORVANE_RETURN_IF_ERROR(sse_.feed(*piece, events));
      for (std::string& data : events) {
        take(data);
        std::string().swap(data);  // read: a large event's text goes at once
      }
    }
  }

  void set_protocol_version(const std::string& version) override { version_ = version; }

  void close() override { end(); }
  void abandon() override { end(); }

 private:
  http_client::HttpRequest base_request(std::string method, const std::string& url) const {
    http_client::HttpRequest request;
    request.method = std::move(method);
    request.url = url;
    request.headers = headers_;
    if (session_id_) request.headers.emplace_back("Mcp-Session-Id", *session_id_);
    if (version_) request.headers.emplace_back("MCP-Protocol-Version", *version_);
    return request;
  }

  // Sends the request that request_to(url) makes for the server's URL. A 307 or 308 answer
  // that points to the same origin (scheme, host and port), as a web framework's redirect to
  // "/mcp/" does, is followed with the same method, body and headers, kMaxRedirects times at
  // most; one to another origin is not, and the request fails saying so.
  template <class RequestTo>
  Result<http_client::HttpResponse> send_following(const RequestTo& request_to, Deadline deadline,
                                                   std::stop_token cancel) const {
    std::string url = url_;
    for (int hops = 0;; ++hops) {
      CORVANE_ASSIGN_OR_RETURN(http_client::HttpClient client,
                               http_client::HttpClient::create(options_until(deadline)));
      CORVANE_ASSIGN_OR_RETURN(http_client::HttpResponse response,
                               described(client.send(request_to(url), cancel)));
      const std::optional<std::string> location = response.header("location");
      if ((response.status() != 307 && response.status() != 308) || !location) return response;
      Result<std::string> target = http_client::resolve_reference(url, *location);
      // A target the client cannot read is left as the answer it came in.
      if (!target.ok()) return response;
      const bool same_origin = http_client::same_origin(url, *target);
      if (same_origin && hops < kMaxRedirects) {
        url = std::move(*target);
        continue;
      }
      Result<std::string> target_shown = http_client::shown_url(*target);
      const std::string shown = target_shown.ok() ? mask_.apply(*target_shown) : std::string("(unreadable)");
      return AppError::internal("HTTP " + http_client::status_text(response.status()) + ": redirect to " +
                                shown + " not followed (" +
                                (same_origin ? "more than " + std::to_string(kMaxRedirects) + " redirects"
                                             : std::string("another origin")) +
                                ")");
    }
  }

  // What the HTTP library gives, its description of a failure masked: it may quote the URL.
  template <class T>
  Result<T> described(Result<T> outcome) const {
    if (outcome.ok()) return outcome;
    return AppError(outcome.error().kind(), mask_.apply(outcome.error().message()));
  }

  // The first kQuotedBody bytes of an error answer, masked before the cut.
  std::string quoted_body(http_client::HttpResponse& response) const {
    return response.read_text_or_empty(kQuotedBody, mask_);
  }

  void take(std::string_view text) {
    if (std::optional<jsonrpc::Message> message = parse_or_skip(text, server_id_, mask_)) {
      inbox_.push_back(std::move(*message));
    }
  }

  // Tells the server its session is over; a server without sessions may refuse (405). Not
  // tied to the caller's stop token: a host that went away leaves no session behind either.
  void end() {
    stream_.reset();
    inbox_.clear();
    if (!session_id_) return;
    // The session's end is sent once the caller has left too, within its own grace.
    auto request_to = [&](const std::string& url) { return base_request("DELETE", url); };
    auto response = send_following(request_to, Clock::now() + kEndGrace, never_stops());
    session_id_.reset();
    (void)response;
  }

  std::string url_;
  std::vector<std::pair<std::string, std::string>> headers_;
  std::string server_id_;
  std::stop_token cancel_;
  SecretMask mask_;
  std::optional<std::string> session_id_;
  std::optional<std::string> version_;
  std::deque<jsonrpc::Message> inbox_;
  std::optional<http_client::HttpResponse> stream_;  // the event stream of the last request
  SseReader sse_;
};

}  // namespace

std::unique_ptr<ClientTransport> stdio_transport(process::Child child, std::string server_id,
                                                 SecretMask mask) {
  return std::make_unique<StdioTransport>(std::move(child), std::move(server_id), std::move(mask));
}

std::unique_ptr<ClientTransport> http_transport(
    std::string url, std::vector<std::pair<std::string, std::string>> headers,
    std::string server_id, std::stop_token cancel, SecretMask mask) {
  return std::make_unique<HttpTransport>(std::move(url), std::move(headers), std::move(server_id),
                                         std::move(cancel), std::move(mask));
}

Status SseReader::feed(std::string_view piece, std::vector<std::string>& out) {
  std::size_t start = 0;
  if (skip_lf_ && !piece.empty() && piece.front() == '\n') start = 1;
  skip_lf_ = false;
  while (true) {
    const auto end = piece.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      pending_.append(piece.substr(start));
      if (pending_.size() > kMaxMessageBytes) return AppError::internal(kTooLarge);
      return ok_status();
    }
    pending_.append(piece.substr(start, end - start));
    take_line(pending_, out);
    pending_.clear();
    if (data_.size() > kMaxMessageBytes) return AppError::internal(kTooLarge);
    std::size_t next = end + 1;
    if (piece[end] == '\r') {
      if (next < piece.size()) {
        if (piece[next] == '\n') ++next;
      } else {
        skip_lf_ = true;
      }
    }
    start = next;
  }
}

void SseReader::take_line(std::string& line, std::vector<std::string>& out) {
  if (line.empty()) {
    if (has_data_ && !data_.empty() && (event_.empty() || event_ == "message")) {
      out.push_back(std::move(data_));
    }
    data_ = std::string();
    event_.clear();
    has_data_ = false;
    return;
  }
  if (line.front() == ':') return;
  const auto colon = line.find(':');
  std::string_view field = std::string_view(line).substr(0, colon);
  std::string_view value =
      colon == std::string::npos ? std::string_view() : std::string_view(line).substr(colon + 1);
  if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  if (field == "data") {
    if (has_data_) {
      data_ += '\n';
      data_ += value;
    } else {
      // The event's first line of data becomes its text: a long one is not copied.
      line.erase(0, static_cast<std::size_t>(value.data() - line.data()));
      data_ = std::move(line);
    }
    has_data_ = true;
  } else if (field == "event") {
    event_ = value;
  }
}

}  // namespace infra::mcp

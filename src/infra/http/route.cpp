/*
 * Finds the route for a request and builds the plain answers that refuse one. Matching and header
 * lookup hand back pointers and views into the table and headers they were given, so those must
 * stay unchanged while a result is in use. The refusal builders only compose a Response; sending
 * it, and closing the connection where needed, is left to the caller.
 */
#include "infra/http/route.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "infra/codec/ascii.h"
#include "infra/codec/json_writer.h"
#include "infra/http_client/header_field.h"

namespace infra::http {
namespace {

using codec::equals_ignoring_case;
using http_client::is_token;

constexpr std::string_view kBufferFailed = "Failed to buffer the request body";

}  // namespace

std::optional<std::string_view> find_header(const Headers& headers, std::string_view name) {
  for (const auto& h : headers) {
    if (equals_ignoring_case(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

std::optional<AbsoluteTarget> split_absolute_target(std::string_view target) {
  constexpr std::string_view kScheme = "http://";
  if (target.size() < kScheme.size() || !equals_ignoring_case(target.substr(0, kScheme.size()), kScheme)) {
    return std::nullopt;
  }
  std::string_view rest = target.substr(kScheme.size());
  // Without a path or query the search yields npos; clamping it to the size keeps the later
  // substr(end) from throwing.
  const std::size_t end = std::min(rest.find_first_of("/?"), rest.size());
  AbsoluteTarget out;
  out.authority = std::string(rest.substr(0, end));
  std::string_view origin = rest.substr(end);
  if (origin.empty() || origin.front() == '?') out.origin_form = "/";
  out.origin_form += origin;
  return out;
}

Response Response::empty(unsigned status) { return Response{status, {}, {}}; }

Response Response::text(unsigned status, std::string body) {
  return Response{status, {{"Content-Type", "text/plain; charset=utf-8"}}, std::move(body)};
}

Response Response::json(std::string body, unsigned status) {
  return Response{status, {{"Content-Type", "application/json"}}, std::move(body)};
}

void RouteTable::add(Route route) { routes_.push_back(std::move(route)); }

RouteTable::Match RouteTable::match(std::string_view method, std::string_view path) const {
  auto covers = [&](const Route& r, bool prefix_pass) {
    if (!prefix_pass) return !r.prefix && r.path == path;
    if (!r.prefix || path.substr(0, r.path.size()) != r.path) return false;
    // The prefix must end at a segment boundary: "/mcp" covers "/mcp" and "/mcp/a" but not
    // "/mcpx".
    return path.size() == r.path.size() || path[r.path.size()] == '/';
  };
  for (bool prefix_pass : {false, true}) {
    Match m;
    for (const auto& r : routes_) {
      if (!covers(r, prefix_pass)) continue;
      // Within a pass the route added first wins, even over an earlier path match whose method
      // differed.
      if (r.method.empty() || r.method == method) return Match{Outcome::found, &r, {}};
      if (!m.allow.empty()) m.allow += ", ";
      m.allow += r.method;
      m.outcome = Outcome::method_not_allowed;
    }
    // An exact path with the wrong method ends the search here, so a prefix route that would take
    // the method is not tried.
    if (m.outcome == Outcome::method_not_allowed) return m;
  }
  return Match{};
}

bool is_json_content_type(std::optional<std::string_view> content_type) {
  if (!content_type) return false;
  // With no ';' find gives npos and substr keeps the whole value; "application/json;
  // charset=utf-8" is cut to "application/json".
  std::string_view essence = codec::trim_blanks(content_type->substr(0, content_type->find(';')));
  auto slash = essence.find('/');
  if (slash == std::string_view::npos) return false;
  std::string_view type = essence.substr(0, slash);
  std::string_view subtype = essence.substr(slash + 1);
  if (!is_token(type) || !is_token(subtype) || !equals_ignoring_case(type, "application")) return false;
  // The size test demands something before the suffix: "problem+json" passes, a bare "+json" does
  // not.
  return equals_ignoring_case(subtype, "json") ||
         (subtype.size() > 5 && codec::ends_with_ignoring_case(subtype, "+json"));
}

Response unsupported_media_type() {
  return Response::text(415, "Expected request with `Content-Type: application/json`");
}

Response body_too_large() {
  // Borrows the wording of the 400 refusal, then replaces its status.
  Response r = body_unreadable("length limit exceeded");
  r.status = 413;
  return r;
}

Response body_unreadable(std::string_view cause) {
  std::string text(kBufferFailed);
  text += ": ";
  text += cause;
  return Response::text(400, std::move(text));
}

Response json_syntax_refusal(std::string_view reader_message) {
  std::string text = "Failed to parse the request body as JSON: ";
  text += reader_message;
  return Response::text(400, std::move(text));
}

Response json_shape_refusal(std::string_view path, std::string_view reader_message) {
  std::string text = "Failed to deserialize the JSON body into the target type: ";
  // An empty path adds no separator, so the message follows the fixed text directly.
  if (!path.empty()) {
    text += path;
    text += ": ";
  }
  text += reader_message;
  return Response::text(422, std::move(text));
}

Response into_response(const AppError& error) {
  nlohmann::json body;
  body["error"] = {{"code", error.code()}, {"message", error.message()}};
  body["id"] = nullptr;
  body["jsonrpc"] = "2.0";
  return Response::json(codec::to_compact(body));
}

}  // namespace infra::http

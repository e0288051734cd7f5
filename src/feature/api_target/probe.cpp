/*
 * Loads one target, settles everything its requests share, then calls the chosen endpoints in turn
 * and turns the answers into a report. probe_target drives it: the store lookup, the endpoint
 * filter, the base URL check and the header check can each end it with an error before a request
 * goes out. After that probe_endpoint puts each failure into its own result, so one bad endpoint
 * doesn't stop the rest. The parsed base URL travels along to every call, because the joined URL
 * is compared with it again just before sending.
 */
#include "feature/api_target/probe.h"

#include <algorithm>

#include "feature/api_target/url_validate.h"
#include "infra/codec/ascii.h"
#include "infra/codec/quoted.h"
#include "infra/codec/unicode.h"
#include "infra/http_client/header_field.h"

namespace feature::api_target {
namespace {

namespace http = infra::http_client;

using infra::codec::equals_ignoring_case;

// The steady clock doesn't follow changes of the wall clock and never runs backwards, so the
// difference can't be negative and the cast to unsigned can't wrap. Part milliseconds are cut off:
// 1.9 ms gives 1.
std::uint64_t millis_since(std::chrono::steady_clock::time_point start) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - start)
                                        .count());
}

// The joined URL as it will be sent, once it is known to reach what the base URL rules checked,
// by our parser and by the client's alike.
infra::Result<std::string> request_url(const std::string& joined, const infra::url::Url& checked) {
  std::optional<infra::url::Url> url = infra::url::parse(joined);
  if (!url) return infra::AppError::internal("builder error");
  std::string href = url->href();
  const auto refused = [&] { return infra::AppError::internal("builder error for url (" + href + ")"); };
  // Joining is plain text work, so an endpoint path may change how the whole text parses. Scheme,
  // host and port must still equal those of the checked base, and a user name or password is
  // refused as well.
  if (url->scheme != checked.scheme || url->host != checked.host || url->port != checked.port ||
      !url->username.empty() || !url->password.empty()) {
    return refused();
  }
  // The second reading is done on the href that is sent, not on the joined text, so both parsers
  // judge the same characters.
  auto seen = http::authority_of(href);
  // The client's reading carries a plain port number while ours may have none, so the scheme's
  // default fills the gap before the two are compared: an http URL without a port counts as 80.
  const int port = url->port ? *url->port : infra::url::default_port(url->scheme).value_or(0);
  if (!seen.ok() || seen->scheme != url->scheme || seen->host != url->host || seen->port != port ||
      seen->has_credentials) {
    return refused();
  }
  return href;
}

// A URL text cut at its first "?" and "#": what comes before, the query without its "?" and
// the fragment with its "#" (each empty when absent).
struct UrlParts {
  std::string_view path;
  std::string_view query;
  std::string_view fragment;
};

UrlParts split_url(std::string_view text) {
  UrlParts parts;
  // The fragment has to come off first, because a question mark after the hash belongs to the
  // fragment: "/a#x?y" has the fragment "#x?y" and no query.
  if (std::size_t hash = text.find('#'); hash != std::string_view::npos) {
    parts.fragment = text.substr(hash);
    text = text.substr(0, hash);
  }
  if (std::size_t question = text.find('?'); question != std::string_view::npos) {
    parts.query = text.substr(question + 1);
    text = text.substr(0, question);
  }
  parts.path = text;
  return parts;
}

}  // namespace

// Works on text alone and doesn't check the outcome; request_url does that later. Base
// "/v1//?a=1#top" with endpoint "items#end" gives "/v1/items?a=1#end": the slashes are stripped,
// one is put back, the base's query follows and the endpoint's fragment wins. An empty endpoint
// path still adds the slash, so "/v1" becomes "/v1/".
std::string join_url(std::string_view base_url, std::string_view path) {
  const UrlParts base = split_url(base_url);
  const UrlParts endpoint = split_url(path);
  std::string_view base_path = base.path;
  while (!base_path.empty() && base_path.back() == '/') base_path.remove_suffix(1);
  std::string out(base_path);
  if (!endpoint.path.starts_with('/')) out += '/';
  out += endpoint.path;
  // The base's query stays a query: it goes after the joined path, the endpoint's after it.
  std::string_view separator = "?";
  for (std::string_view query : {base.query, endpoint.query}) {
    // Skipping an empty query leaves the separator at "?", so an endpoint's query still starts
    // correctly when the base has none.
    if (query.empty()) continue;
    out.append(separator).append(query);
    separator = "&";
  }
  out += endpoint.fragment.empty() ? base.fragment : endpoint.fragment;
  return out;
}

infra::Result<std::string> parse_method(std::string_view method) {
  std::string upper = infra::codec::ascii_uppercase(infra::codec::trim(method));
  if (!http::is_token(upper)) {
    return infra::AppError::invalid_params("unsupported HTTP method: " + std::string(method));
  }
  return upper;
}

std::vector<ApiEndpointDefinition> filter_endpoints(
    const ApiTargetDefinition& target, const std::optional<std::vector<std::string>>& endpoint_paths) {
  if (!endpoint_paths || endpoint_paths->empty()) return target.endpoints;
  std::vector<ApiEndpointDefinition> chosen;
  for (const auto& endpoint : target.endpoints) {
    // The loop runs over the target's endpoints, so a path listed twice in the filter doesn't
    // probe anything twice, while GET and POST on the same path are both chosen. A filter path
    // that matches nothing is passed over; only an empty outcome becomes an error, in
    // probe_target.
    if (std::find(endpoint_paths->begin(), endpoint_paths->end(), endpoint.path) !=
        endpoint_paths->end()) {
      chosen.push_back(endpoint);
    }
  }
  return chosen;
}

infra::Result<ProbeClient> build_probe_client(const ApiTargetDefinition& target,
                                              std::stop_token cancel,
                                              std::chrono::milliseconds timeout) {
  std::vector<std::pair<std::string, std::string>> headers;
  for (const auto& [name, value] : target.headers) {
    if (!http::is_token(name)) {
      return infra::AppError::invalid_params("invalid api target header name: " +
                                             infra::codec::quoted_value(name));
    }
    if (!http::is_field_value(value)) {
      return infra::AppError::invalid_params("invalid api target header value for " +
                                             infra::codec::quoted_value(name));
    }
    // Names differing only in case are one header; the later one stays.
    std::erase_if(headers, [&name = name](const auto& h) { return equals_ignoring_case(h.first, name); });
    // The map hands names over in byte order, capitals before small letters, so of "X-Key" and
    // "x-key" the second is the one that stays.
    headers.emplace_back(name, value);
  }
  auto client = http::HttpClient::create(http::ClientOptions{std::nullopt, timeout});
  if (!client.ok()) return infra::AppError::internal("build HTTP client: " + client.error().message());
  return ProbeClient{std::move(client).value(), std::move(headers), std::move(cancel)};
}

ProbeResult probe_endpoint(const ProbeClient& client, const std::string& base_url,
                           const infra::url::Url& checked, const ApiEndpointDefinition& endpoint) {
  ProbeResult result;
  result.method = endpoint.method;
  result.path = endpoint.path;
  result.expected = endpoint.expect_status;
  const std::string joined = join_url(base_url, endpoint.path);
  auto method = parse_method(endpoint.method);
  if (!method.ok()) {
    // Returning here leaves status and latency at 0, which the report reads as no response.
    result.error = method.error().display();
    return result;
  }
  // The clock starts before the URL check, so the latency covers that check as well as the call.
  const auto start = std::chrono::steady_clock::now();
  auto url = request_url(joined, checked);
  if (!url.ok()) {
    result.error = url.error().message();
    return result;
  }

  http::HttpRequest request;
  request.method = std::move(method).value();
  request.url = *url;
  request.headers = client.headers;
  if (endpoint.body) {
    // This edits the request's own copy of the headers; the client's list stays whole for the next
    // endpoint, which may have no body.
    std::erase_if(request.headers, [](const auto& h) { return equals_ignoring_case(h.first, "Content-Type"); });
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = endpoint.body;
  }
  auto response = client.http.send(std::move(request), client.cancel);
  result.latency_ms = millis_since(start);
  if (!response.ok()) {
    // A fixed text: the client's own wording stays out of results and reports.
    result.error = "error sending request for url (" + *url + ")";
    return result;
  }
  result.status = static_cast<std::uint16_t>(response->status());
  // An unexpected status is not an error text: a 404 where 200 was expected gives ok false, status
  // 404 and no error.
  result.ok = result.status == endpoint.expect_status;
  return result;
}

infra::Result<ProbeReport> probe_target(std::string_view target_id, const ApiTargetStoreParams& dirs,
                                        const std::optional<std::vector<std::string>>& endpoint_paths,
                                        std::stop_token cancel, std::chrono::milliseconds timeout) {
  CORVANE_ASSIGN_OR_RETURN(std::optional<ApiTargetDefinition> found, get_api_target(target_id, dirs));
  if (!found) {
    return infra::AppError::invalid_params("api target not found: " + infra::codec::quoted_value(target_id));
  }
  const ApiTargetDefinition& target = *found;
  if (target.endpoints.empty()) {
    return infra::AppError::invalid_params("api target " + std::string(target_id) +
                                           " has no endpoints configured");
  }
  const std::vector<ApiEndpointDefinition> chosen = filter_endpoints(target, endpoint_paths);
  if (chosen.empty()) return infra::AppError::invalid_params("no matching endpoints to probe");
  CORVANE_ASSIGN_OR_RETURN(infra::url::Url checked,
                           check_probe_base_url(target.base_url, target.allow_remote));
  // join_url strips only slashes from the end of the base, so a trailing blank left here would end
  // up in the middle of the joined URL.
  const std::string base(infra::codec::trim(target.base_url));
  CORVANE_ASSIGN_OR_RETURN(ProbeClient client, build_probe_client(target, std::move(cancel), timeout));

  ProbeReport report;
  report.target_id = target.id;
  report.base_url = base;
  for (const auto& endpoint : chosen) {
    report.results.push_back(probe_endpoint(client, base, checked, endpoint));
  }
  // Any response makes the target reachable, even a wrong one. Results of 200, 500 and 0, each
  // expecting 200, give total 3, passed 1, failed 2 and reachable true.
  for (const auto& r : report.results) {
    if (r.ok) ++report.summary.passed;
    if (r.status > 0) report.reachable = true;
  }
  report.summary.total = report.results.size();
  report.summary.failed = report.summary.total - report.summary.passed;
  // Has to come last, since the text is built from the results, the summary and the reachable flag
  // set above.
  report.markdown = format_probe_markdown(target, report);
  return report;
}

}  // namespace feature::api_target

#pragma once
// The endpoint probe: loads a target through the store, checks its base URL, calls the chosen
// endpoints one after another with one client and records what each answered. A failed call is
// a result, not an error; only what goes wrong before the first request ends the probe.

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "feature/api_target/definition.h"
#include "feature/api_target/probe_report.h"
#include "feature/api_target/store.h"
#include "infra/http_client/http_client.h"
#include "infra/result.h"
#include "infra/stop_link.h"
#include "infra/url/url.h"

namespace feature::api_target {

// Covers connecting, sending and the wait for the response head.
inline constexpr std::chrono::milliseconds kProbeTimeout{15000};

// One client per probe: the target's headers checked and settled once.
struct ProbeClient {
  infra::http_client::HttpClient http;
  // Sent with every request; Content-Type among them is replaced for a request with a body,
  // and the client leaves out Content-Length and Transfer-Encoding (it frames each request).
  std::vector<std::pair<std::string, std::string>> headers;
  infra::RequiredStop cancel;
};

// The report, or the first error before any request: target missing or without endpoints, no
// endpoint matching the paths, a base URL that fails its rules, a header that fails its rules.
infra::Result<ProbeReport> probe_target(std::string_view target_id, const ApiTargetStoreParams& dirs,
                                        const std::optional<std::vector<std::string>>& endpoint_paths,
                                        std::stop_token cancel,
                                        std::chrono::milliseconds timeout = kProbeTimeout);

// Every endpoint when the list is absent or empty, else those whose path is exactly one given,
// in the target's order.
std::vector<ApiEndpointDefinition> filter_endpoints(
    const ApiTargetDefinition& target, const std::optional<std::vector<std::string>>& endpoint_paths);

// InvalidParams "invalid api target header name: {name}" / "... value for {name}" (the value is
// never shown); Internal "build HTTP client: {e}".
infra::Result<ProbeClient> build_probe_client(const ApiTargetDefinition& target,
                                              std::stop_token cancel,
                                              std::chrono::milliseconds timeout = kProbeTimeout);

// Never fails. `checked` is the base URL as the rules parsed it: a joined URL that reaches
// another scheme, host or port is not sent ("builder error").
ProbeResult probe_endpoint(const ProbeClient& client, const std::string& base_url,
                           const infra::url::Url& checked, const ApiEndpointDefinition& endpoint);

// The base's path without its trailing slashes, then the endpoint's path, with one "/" between
// when it has none of its own; then the base's query, then the endpoint's, joined by "&"
// ("/api?k=v" and "/h?x=1" give "/api/h?k=v&x=1"). Nothing else is normalised.
std::string join_url(std::string_view base_url, std::string_view path);

// Trimmed and upper-cased when it is an RFC 9110 token; InvalidParams
// "unsupported HTTP method: {method as written}" otherwise.
infra::Result<std::string> parse_method(std::string_view method);

}  // namespace feature::api_target

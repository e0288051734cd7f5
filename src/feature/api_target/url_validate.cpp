/*
 * Runs a base URL through one ordered chain of checks and stops at the first that fails, so a text
 * that breaks several rules reports only the earliest. Both entry points share that chain: one
 * hands back the parsed URL, the other drops it and returns the trimmed text. The loopback test
 * comes last, on the parsed host, and is the only rule that allow_remote lifts.
 */
#include "feature/api_target/url_validate.h"

#include "infra/codec/ascii.h"
#include "infra/codec/unicode.h"

namespace feature::api_target {

namespace codec = infra::codec;
namespace url = infra::url;
using infra::AppError;
using infra::Result;

Result<url::Url> check_probe_base_url(std::string_view base_url, bool allow_remote) {
  const std::string trimmed(codec::trim(base_url));
  if (trimmed.empty()) return AppError::invalid_params("api target baseUrl is empty");
  std::optional<url::Url> parsed = url::parse(trimmed);
  if (!parsed) return AppError::invalid_params("invalid api target baseUrl: " + trimmed);
  if (parsed->scheme != "http" && parsed->scheme != "https") {
    return AppError::invalid_params("api target baseUrl must use http or https, got " +
                                    parsed->scheme);
  }
  if (!parsed->username.empty() || !parsed->password.empty()) {
    // The message leaves the URL out, unlike the one for a missing host, because the text is known
    // here to hold a user name or password.
    return AppError::invalid_params("api target baseUrl must not embed credentials");
  }
  if (!parsed->has_host() || parsed->host.empty()) {
    return AppError::invalid_params("api target baseUrl missing host: " + trimmed);
  }
  if (!allow_remote && !is_loopback_host(parsed->host)) {
    return AppError::invalid_params("api target baseUrl host '" + parsed->host +
                                    "' is not loopback; set allowRemote: true to opt in");
  }
  return std::move(*parsed);
}

Result<std::string> validate_probe_base_url(std::string_view base_url, bool allow_remote) {
  CORVANE_RETURN_IF_ERROR(check_probe_base_url(base_url, allow_remote));
  return std::string(codec::trim(base_url));
}

bool is_loopback_host(std::string_view host) {
  const std::string lowered = infra::codec::ascii_lowercase(host);
  return lowered == "localhost" || lowered == "127.0.0.1" || lowered == "::1" || lowered == "[::1]";
}

}  // namespace feature::api_target

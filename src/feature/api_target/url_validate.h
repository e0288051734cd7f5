#pragma once
// The rules a probe base URL must pass before a target is stored or probed: http or https, no
// credentials, a host, and a loopback host unless the target opts out with allowRemote.

#include <string>
#include <string_view>

#include "infra/result.h"
#include "infra/url/url.h"

namespace feature::api_target {

// The text trimmed of white space and otherwise as given (not the parser's normal form), or
// InvalidParams with the rule's message.
infra::Result<std::string> validate_probe_base_url(std::string_view base_url, bool allow_remote);

// The same rules; hands back the parsed URL, whose scheme, host and port a request must keep.
infra::Result<infra::url::Url> check_probe_base_url(std::string_view base_url, bool allow_remote);

// "localhost", "127.0.0.1", "::1" or "[::1]", ASCII case ignored; nothing else.
bool is_loopback_host(std::string_view host);

}  // namespace feature::api_target

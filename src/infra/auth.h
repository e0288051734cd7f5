#pragma once
// The token decision for every request: only a configured secret, presented exactly, admits.

#include <optional>
#include <string_view>

namespace infra {

// True only when a secret is configured (an empty one counts as none), a token was presented and both are equal byte for
// byte. The comparison time does not depend on where the first difference lies; a token of
// another length is refused.
bool authorize(std::optional<std::string_view> expected, std::optional<std::string_view> provided);

// The token a header value stands for: none when the value holds anything but visible ASCII
// (tab and space allowed).
std::optional<std::string_view> token_from_header(std::optional<std::string_view> value);

// Whether a token equal to `secret` can arrive in a header at all: every byte visible ASCII,
// a space or a tab, and no space or tab at either end (HTTP takes those off a header's value).
// Any other secret refuses every request.
bool can_arrive_as_token(std::string_view secret);

}  // namespace infra

#pragma once
// What may stand in an HTTP header line as it is sent: libcurl writes names and values as
// given, so a value with CR LF would add header lines (or a second request) of its own.

#include <string_view>

namespace infra::http_client {

// An HTTP token: one or more of the letters, digits and !#$%&'*+-.^_`|~ (field names, methods,
// media type words).
bool is_token(std::string_view text);

// No control character but tab (so no CR, LF or NUL); the bytes of non-ASCII text pass.
bool is_field_value(std::string_view text);

// Content-Length or Transfer-Encoding, in any case: how a body is framed, which the client
// decides from the body it sends.
bool is_framing_header(std::string_view name);

}  // namespace infra::http_client

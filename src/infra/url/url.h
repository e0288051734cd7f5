#pragma once
// Absolute URLs read the way browsers read them (the WHATWG URL Standard's basic parser, with no
// base URL) and written back in its serialised form. What a check reads from a URL here is what
// a request to its serialisation reaches: callers hand the HTTP client `href()`, never the text
// they were given, since other parsers split some texts differently (a backslash before an "@").
//
// The input is UTF-8. Domains go through percent-decoding and UTS #46 (nontransitional, bidi and
// joiner checks, no hyphen, empty-label or length checks), so "a..b" is a host.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace infra::url {

enum class HostKind : std::uint8_t { none, domain, ipv4, ipv6, opaque, empty };

struct Url {
  std::string scheme;    // lower case, without the ":"
  std::string username;  // percent-encoded as serialised
  std::string password;
  HostKind host_kind = HostKind::none;
  // The serialised host: a domain in lower-case ASCII, an IPv4 address dotted, an IPv6 address
  // in brackets, an opaque host percent-encoded; "" for an empty host and for none.
  std::string host;
  std::optional<std::uint16_t> port;  // none when absent or the scheme's default
  bool has_opaque_path = false;
  std::string opaque_path;           // "mailto:x": "x"
  std::vector<std::string> path;     // segments, percent-encoded
  std::optional<std::string> query;  // without the "?"
  std::optional<std::string> fragment;

  bool has_host() const { return host_kind != HostKind::none; }
  bool special() const;
  // The whole URL as the Standard serialises it.
  std::string href() const;
  std::string pathname() const;
};

// The URL, or none when the text is not a valid absolute URL.
std::optional<Url> parse(std::string_view input);

// Every "%" followed by two hex digits as the byte it encodes; anything else kept as it is.
std::string percent_decode(std::string_view s);

// http 80, https 443, ws 80, wss 443, ftp 21; none for other schemes.
std::optional<std::uint16_t> default_port(std::string_view scheme);

// Whether `value` is what a Host header may hold: a host as URIs write it (a registered name of
// letters, digits, "-._~", sub-delimiters and percent escapes, which takes in IPv4 addresses; or
// an IPv6 or future address in brackets), then optionally ":" and a port of digits. Nothing else,
// no white space and no byte outside ASCII. The empty value, which a request for a URI without a
// host sends, counts.
bool is_host_field(std::string_view value);

}  // namespace infra::url

#pragma once
// Unicode rules shared by every unit: what counts as white space and as a control character,
// lossy UTF-8 decoding, and cutting text without splitting a character.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace infra::codec {

// How a reader takes text that is not clean UTF-8. What the host sends the sidecar keeps the
// strict rules and is refused; what a peer sends (an MCP server or an MCP client of /mcp, the
// model server, an outside program's answer) reads as the protocol's SDK and browsers read it,
// each bad sequence as U+FFFD.
enum class TextRules : std::uint8_t { strict, peer };

// Decodes one scalar value at p and advances p past it. An ill-formed sequence advances p past
// its maximal subpart (the bytes that could still have begun a valid sequence, at least one)
// and returns kInvalidScalar. Requires p < end.
inline constexpr char32_t kInvalidScalar = 0xFFFFFFFF;
char32_t decode_utf8(const char*& p, const char* end);

// The UTF-16 code unit of the escape "\u" and four hex digits (JSON's, and YAML's in a
// double-quoted scalar) at text[at], or none when no such escape begins there.
std::optional<char16_t> u_escape_at(std::string_view text, std::size_t at);
inline bool is_leading_surrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
inline bool is_trailing_surrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Appends the UTF-8 encoding of a scalar value.
void append_utf8(std::string& out, char32_t scalar);

bool is_valid_utf8(std::string_view text);

// The text with each ill-formed sequence replaced by U+FFFD (one per maximal subpart).
std::string from_utf8_lossy(std::string_view bytes);

// Unicode White_Space property (tab, line feed, no-break space, ideographic space, ...).
bool is_white_space(char32_t c);
// General category Cc: U+0000..U+001F and U+007F..U+009F.
bool is_control(char32_t c);
// True when the text holds a Cc character (ill-formed bytes are not control characters).
bool contains_control(std::string_view text);

// Removes White_Space characters at both ends (never ASCII-only); a byte-order mark stays.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// Number of scalar values (an ill-formed subpart counts as one).
std::size_t count_chars(std::string_view text);
// The first max_chars scalar values of the text (the whole text when it is shorter).
std::string_view truncate_chars(std::string_view text, std::size_t max_chars);
// The longest prefix of at most max_bytes bytes that ends at a character boundary.
std::string_view truncate_bytes(std::string_view text, std::size_t max_bytes);
// The length of `bytes` without a multi-byte character that its end cuts short (which the next
// bytes of a stream may complete).
std::size_t complete_utf8_prefix(std::string_view bytes);
// The longest suffix of at most max_bytes bytes that begins at a character boundary.
std::string_view tail_bytes(std::string_view text, std::size_t max_bytes);

}  // namespace infra::codec

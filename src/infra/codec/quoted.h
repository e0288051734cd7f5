#pragma once
// How a value that comes from outside (a request's, a file's, a peer's) stands in a message or a
// log line: cut, so that a message stays short whatever the value holds. Every message and log
// line that quotes such a value takes it through here; paths stand whole, as the file system
// bounds them.

#include <cstddef>
#include <string>
#include <string_view>

namespace infra::codec {

// The most characters of a value that a message quotes.
inline constexpr std::size_t kQuotedChars = 200;

// `value` when it has at most kQuotedChars characters (an ill-formed byte counts as one), else
// its first kQuotedChars characters followed by "…".
std::string quoted_value(std::string_view value);

}  // namespace infra::codec

#pragma once
// ASCII case for protocol text (header names, media types, schemes, percent escapes, option
// words): only A-Z and a-z fold into each other; every other byte is itself, whatever the
// locale, so UTF-8 text compares as its bytes.

#include <string>
#include <string_view>

namespace infra::codec {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string ascii_lowercase(std::string_view text);
std::string ascii_uppercase(std::string_view text);

// Equal but for ASCII case: "Content-Type" equals "content-type".
bool equals_ignoring_case(std::string_view a, std::string_view b);
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix);
bool ends_with_ignoring_case(std::string_view text, std::string_view suffix);

// Without the spaces and tabs at both ends (what HTTP calls optional white space).
std::string_view trim_blanks(std::string_view text);

}  // namespace infra::codec

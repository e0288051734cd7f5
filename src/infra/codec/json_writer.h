#pragma once
// JSON text of a dynamic value. Never throws and never recurses: text that is not valid UTF-8 is
// written with U+FFFD in place of each ill-formed sequence, non-finite numbers as null.
//
// Compact: no spaces, no line breaks. Pretty: two spaces of indentation per level, one member or
// element per line, one space after each colon, [] and {} for empty containers, no newline after
// the last bracket. Both write the standard escapes (quotation mark, backslash, control
// characters) and everything else, non-ASCII included, as it is. Numbers with a fraction use the
// shortest text that reads back to the same double (100.0, 0.1, 1e20).

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace infra::codec {

std::string to_compact(const nlohmann::json& value);
std::string to_compact(const nlohmann::ordered_json& value);
std::string to_pretty(const nlohmann::json& value);
std::string to_pretty(const nlohmann::ordered_json& value);

// Appending forms, for writers that build one text from many values.
void append_compact(std::string& out, const nlohmann::json& value);
void append_compact(std::string& out, const nlohmann::ordered_json& value);

// Appends to_pretty(value) as it stands `depth` levels down in an enclosing value: every line
// after the first indented 2 * depth spaces more.
void append_pretty_at(std::string& out, const nlohmann::ordered_json& value, std::size_t depth);

// Appends text as a JSON string literal, quotes included.
void append_json_string(std::string& out, std::string_view text);

}  // namespace infra::codec
